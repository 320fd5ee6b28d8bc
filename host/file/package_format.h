/* The package appended to kx4.exe: locating its trailer, reading and
 * inflating its directory, and inflating one entry, with every length and
 * offset checked against the file before it is used. Portable code: no
 * engine and no Windows, so it is unit-tested and fuzzed natively.
 *
 * Layout (integers unsigned 32-bit big-endian):
 *   [program image: P bytes][C][U][directory zlib stream: C bytes]
 *   [entry zlib streams, back to back][magic AB CD AB CD][L]
 * with P = offset of the magic + 8 - L. */
#ifndef KX4_PACKAGE_FORMAT_H
#define KX4_PACKAGE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kx4 {

// Where the package bytes come from (a stdio stream in the host, memory in
// the tests and the fuzzer).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() = 0;
    // Reads up to count bytes at offset; returns the number read.
    virtual size_t readAt(int64_t offset, void *buffer, size_t count) = 0;
};

const uint32_t kPackageMagic = 0xABCDABCDu;
const size_t kTrailerSearch = 10000;
// The reader holds offsets in signed 32-bit integers.
const int64_t kPackageFileLimit = 0x7FFFFFFF;

struct PackageTrailer {
    int64_t magicOffset = 0;  // T
    uint32_t length = 0;      // L
    int64_t start = 0;        // P = T + 8 - L
};

enum class TrailerStatus {
    found,
    none,
    refused,  // a signed executable whose package is not where the signature covers it: reason says why
};

// Finds the trailer. In a file without a certificate table: the last 8
// bytes first, else the first magic that lies wholly inside the last 10000
// bytes (files shorter than that are not searched). In a signed executable
// the package must end where its certificate table begins, give or take
// the fewer than 8 zero bytes that a signer adds to align the table; a
// package elsewhere, or damaged headers, are refused.
TrailerStatus findPackageTrailer(ByteSource &source, PackageTrailer *trailer, std::string *reason);

// The offset of a signed file's magic: 8 bytes before its certificate
// table, or before the fewer than 8 zero bytes that a signer pads the
// file with to align the table (the signature covers those); -1 if none.
int64_t signedTrailerOffset(ByteSource &source, int64_t tableStart);

// Why a package that a signed file holds elsewhere is refused.
std::string packageOutsideSignature(int64_t tableStart);

struct PackageDirectory {
    uint32_t compressedSize = 0;  // C
    uint32_t size = 0;            // U
    int64_t entriesStart = 0;     // P + 8 + C: the first entry's offset
    std::string text;             // U bytes of 8-bit text (package_directory.h)
};

enum class DirectoryStatus { ok, damaged, noMemory };

// Reads C and U and inflates the directory. When damaged, reason says how.
DirectoryStatus readPackageDirectory(ByteSource &source, const PackageTrailer &trailer, size_t maxSize,
                                     PackageDirectory *directory, std::string *reason);

// True when the compressed bytes are one complete zlib stream that
// inflates to exactly size bytes (written to out).
bool inflateExactly(const uint8_t *compressed, size_t compressedSize, uint8_t *out, size_t size);

// Inflates the csize bytes at pos, read in pieces of 64 KiB, into out;
// true when they are one complete zlib stream of exactly size bytes (what
// inflateExactly accepts), never writing past size bytes.
bool inflateEntry(ByteSource &source, int64_t pos, size_t csize, uint8_t *out, size_t size);

// Checks an entry's place: its stream lies between the directory and the
// trailer. entryEnd is pos + csize.
bool entryFitsPackage(const PackageTrailer &trailer, const PackageDirectory &directory, int64_t pos,
                      int64_t csize);

}  // namespace kx4

#endif
