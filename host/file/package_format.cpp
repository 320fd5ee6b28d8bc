#include "package_format.h"

#include "certificate_table.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <new>
#include <vector>

namespace kx4 {

static uint32_t bigEndian32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static bool read32(ByteSource &source, int64_t offset, uint32_t *value) {
    uint8_t b[4];
    if (offset < 0 || source.readAt(offset, b, 4) != 4) return false;
    *value = bigEndian32(b);
    return true;
}

static bool trailerAt(ByteSource &source, int64_t t, PackageTrailer *trailer) {
    uint32_t length;
    if (!read32(source, t + 4, &length)) return false;
    trailer->magicOffset = t;
    trailer->length = length;
    trailer->start = t + 8 - (int64_t)length;
    return true;
}

// The trailer of an unsigned file: ending the file, or searched for.
static bool findTrailer(ByteSource &source, int64_t size, PackageTrailer *trailer) {
    uint32_t magic = 0;
    int64_t t = -1;
    if (read32(source, size - 8, &magic) && magic == kPackageMagic) {
        t = size - 8;
    } else {
        // A file shorter than the search window has a package only when its
        // trailer ends it.
        if (size < (int64_t)kTrailerSearch) return false;
        int64_t w = size - (int64_t)kTrailerSearch;
        std::vector<uint8_t> tail(kTrailerSearch);
        size_t got = source.readAt(w, tail.data(), tail.size());
        static const uint8_t kMagic[4] = {0xAB, 0xCD, 0xAB, 0xCD};
        for (size_t i = 0; i + 4 <= got; i++) {
            if (memcmp(&tail[i], kMagic, 4) == 0) {
                t = w + (int64_t)i;
                break;
            }
        }
        if (t < 0) return false;
    }
    return trailerAt(source, t, trailer);
}

int64_t signedTrailerOffset(ByteSource &source, int64_t tableStart) {
    // Nothing else is looked at: a search would reach into the table.
    uint8_t before[16] = {0};
    int64_t from = tableStart >= 16 ? tableStart - 16 : 0;
    size_t have = static_cast<size_t>(tableStart - from);
    if (source.readAt(from, before, have) != have) return -1;
    static const uint8_t kMagic[4] = {0xAB, 0xCD, 0xAB, 0xCD};
    for (size_t padding = 0; padding < 8 && padding + 8 <= have; padding++) {
        if (padding > 0 && before[have - padding] != 0) break;
        if (memcmp(&before[have - padding - 8], kMagic, 4) == 0) return tableStart - (int64_t)padding - 8;
    }
    return -1;
}

std::string packageOutsideSignature(int64_t tableStart) {
    return "the executable is signed, and its package does not end where its certificate table begins (offset " +
           std::to_string(static_cast<long long>(tableStart)) +
           "), so the signature does not cover it: pack the unsigned executable, then sign it";
}

static TrailerStatus locateTrailer(ByteSource &source, PackageTrailer *trailer, std::string *reason) {
    int64_t size = source.size();
    if (size < 8 || size > kPackageFileLimit) return TrailerStatus::none;
    CertificateTable table;
    switch (findCertificateTable(source, &table, reason)) {
    case CertificateTableStatus::none:
        return findTrailer(source, size, trailer) ? TrailerStatus::found : TrailerStatus::none;
    case CertificateTableStatus::damaged:
        return TrailerStatus::refused;
    case CertificateTableStatus::found:
        break;
    }
    int64_t t = signedTrailerOffset(source, table.start);
    if (t >= 0 && trailerAt(source, t, trailer)) return TrailerStatus::found;
    // A package that an unsigned file would show, but not where the
    // signature covers it: say so rather than quietly run without it.
    PackageTrailer elsewhere;
    if (!findTrailer(source, size, &elsewhere)) return TrailerStatus::none;
    *reason = packageOutsideSignature(table.start);
    return TrailerStatus::refused;
}

TrailerStatus findPackageTrailer(ByteSource &source, PackageTrailer *trailer, std::string *reason) {
    try {
        return locateTrailer(source, trailer, reason);
    } catch (const std::bad_alloc &) {
        return TrailerStatus::none;
    }
}

static bool readDirectory(ByteSource &source, const PackageTrailer &trailer, size_t maxSize,
                          PackageDirectory *directory, std::string *reason) {
    // The package must hold at least its two header words and its trailer.
    if (trailer.start < 0 || trailer.length < 16) {
        *reason = "package length points outside the file";
        return false;
    }
    uint32_t c, u;
    if (!read32(source, trailer.start, &c) || !read32(source, trailer.start + 4, &u)) {
        *reason = "cannot read the directory sizes";
        return false;
    }
    int64_t streamStart = trailer.start + 8;
    if ((int64_t)c > trailer.magicOffset - streamStart) {
        *reason = "directory stream runs past the package";
        return false;
    }
    if (u > maxSize) {
        *reason = "directory too large";
        return false;
    }
    std::vector<uint8_t> compressed(c ? c : 1);
    if (source.readAt(streamStart, compressed.data(), c) != c) {
        *reason = "cannot read the directory";
        return false;
    }
    std::string text(u, '\0');
    if (!inflateExactly(compressed.data(), c, reinterpret_cast<uint8_t *>(&text[0]), u)) {
        *reason = "directory does not inflate to its size";
        return false;
    }
    directory->compressedSize = c;
    directory->size = u;
    directory->entriesStart = streamStart + c;
    directory->text.swap(text);
    return true;
}

DirectoryStatus readPackageDirectory(ByteSource &source, const PackageTrailer &trailer, size_t maxSize,
                                     PackageDirectory *directory, std::string *reason) {
    // Callers are natives: no exception may leave this function.
    try {
        return readDirectory(source, trailer, maxSize, directory, reason) ? DirectoryStatus::ok
                                                                         : DirectoryStatus::damaged;
    } catch (const std::bad_alloc &) {
        return DirectoryStatus::noMemory;
    }
}

bool inflateExactly(const uint8_t *compressed, size_t compressedSize, uint8_t *out, size_t size) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return false;
    // A one-byte scratch catches streams that would produce more than size.
    uint8_t extra;
    z.next_in = const_cast<uint8_t *>(compressed);
    z.avail_in = (uInt)compressedSize;
    z.next_out = size ? out : &extra;
    z.avail_out = (uInt)size;
    int rc = inflate(&z, Z_FINISH);
    bool exact = rc == Z_STREAM_END && z.total_out == size;
    if (rc == Z_BUF_ERROR && z.total_out == size) {
        // Output full: the stream must end here without another byte.
        z.next_out = &extra;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        exact = rc == Z_STREAM_END && z.total_out == size;
    }
    inflateEnd(&z);
    return exact;
}

bool inflateEntry(ByteSource &source, int64_t pos, size_t csize, uint8_t *out, size_t size) {
    const size_t kPiece = 64 * 1024;
    uint8_t *in = static_cast<uint8_t *>(malloc(kPiece));
    if (!in) return false;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) {
        free(in);
        return false;
    }
    // A one-byte scratch catches streams that would produce more than size.
    uint8_t extra;
    z.next_out = size ? out : &extra;
    z.avail_out = static_cast<uInt>(size ? size : 1);
    size_t read = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0) {
            // The stream must end within csize.
            size_t want = csize - read < kPiece ? csize - read : kPiece;
            if (want == 0 || source.readAt(pos + static_cast<int64_t>(read), in, want) != want) break;
            read += want;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(want);
        }
        if (z.avail_out == 0) {
            if (z.total_out > size) break;  // the scratch byte was used: too long
            z.next_out = &extra;  // output full: the stream must end without another byte
            z.avail_out = 1;
        }
        rc = inflate(&z, Z_NO_FLUSH);
    }
    bool exact = rc == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    free(in);
    return exact;
}

bool entryFitsPackage(const PackageTrailer &trailer, const PackageDirectory &directory, int64_t pos,
                      int64_t csize) {
    return csize >= 0 && pos >= directory.entriesStart && pos <= trailer.magicOffset &&
           csize <= trailer.magicOffset - pos;
}

}  // namespace kx4
