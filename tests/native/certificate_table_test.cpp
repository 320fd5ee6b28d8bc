// A signed executable's package must lie where the signature covers it:
// before the certificate table. The PE headers that locate the table are
// read from untrusted bytes, so every odd header must end in "none" or a
// reason, never a read outside the file.
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "certificate_table.h"
#include "check.h"
#include "memory_source.h"
#include "package_format.h"

using namespace kx4;

typedef std::vector<uint8_t> Bytes;

const uint32_t kPeAt = 0x80;                // e_lfanew of the images built here
const uint32_t kOptionalAt = kPeAt + 24;
// Longer than the trailer search window, as a real program is.
const size_t kImageSize = 12288;
const uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;

static void putLittle(Bytes &b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b[at + i] = uint8_t(v >> (8 * i));
}

static void putBig(Bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

// Where the image's certificate table entry (data directory 4) sits.
static size_t securityEntry(uint16_t magic) { return kOptionalAt + (magic == kPe32 ? 96 : 112) + 4 * 8; }

// A PE image's headers with 16 data directories, all empty, padded with
// 'x' to kImageSize.
static Bytes peImage(uint16_t magic) {
    Bytes b(kImageSize, 0x78);
    memset(b.data(), 0, kOptionalAt + 240);
    b[0] = 'M';
    b[1] = 'Z';
    putLittle(b, 0x3C, kPeAt, 4);
    memcpy(&b[kPeAt], "PE\0\0", 4);
    putLittle(b, kPeAt + 4, magic == kPe32 ? 0x14C : 0x8664, 2);    // Machine
    putLittle(b, kPeAt + 4 + 16, magic == kPe32 ? 224 : 240, 2);    // SizeOfOptionalHeader
    putLittle(b, kOptionalAt, magic, 2);
    putLittle(b, kOptionalAt + (magic == kPe32 ? 92 : 108), 16, 4);  // NumberOfRvaAndSizes
    return b;
}

// A package of one entry, as the application's writer lays it out.
static Bytes package(const std::string &content) {
    std::string dir = "({'scripts/autorun.js':{size:" + std::to_string(content.size());
    Bytes entry(compressBound(content.size()));
    uLongf n = entry.size();
    compress(entry.data(), &n, reinterpret_cast<const Bytef *>(content.data()), content.size());
    entry.resize(n);
    dir += ", csize:" + std::to_string(entry.size()) + ", time:0}})";
    Bytes stream(compressBound(dir.size()));
    n = stream.size();
    compress(stream.data(), &n, reinterpret_cast<const Bytef *>(dir.data()), dir.size());
    stream.resize(n);
    Bytes p;
    putBig(p, uint32_t(stream.size()));
    putBig(p, uint32_t(dir.size()));
    p.insert(p.end(), stream.begin(), stream.end());
    p.insert(p.end(), entry.begin(), entry.end());
    const uint8_t magic[4] = {0xAB, 0xCD, 0xAB, 0xCD};
    p.insert(p.end(), magic, magic + 4);
    putBig(p, uint32_t(p.size() + 4));
    return p;
}

// A certificate table as a signer writes one: a WIN_CERTIFICATE header
// and a blob that never holds the package magic.
static Bytes certificates(size_t size) {
    Bytes t(size, 0x30);
    putLittle(t, 0, uint32_t(size), 4);
    putLittle(t, 4, 0x0200, 2);
    putLittle(t, 6, 0x0002, 2);
    return t;
}

// The file and where things are in it.
struct Signed {
    Bytes file;
    uint16_t magic = kPe32;
    int64_t packageMagic = -1;  // the trailer the reader must take
    int64_t tableStart = 0, tableSize = 0;
};

static void setTable(Signed &s, int64_t start, int64_t size) {
    putLittle(s.file, securityEntry(s.magic), uint32_t(start), 4);
    putLittle(s.file, securityEntry(s.magic) + 4, uint32_t(size), 4);
    s.tableStart = start;
    s.tableSize = size;
}

static void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// image, package, zero padding to 8 bytes (as a signer adds it), table.
static Signed packedThenSigned(uint16_t magic, size_t extraPadding = 0) {
    Signed s;
    s.magic = magic;
    s.file = peImage(magic);
    append(s.file, package("System.print('signed');"));
    s.packageMagic = int64_t(s.file.size()) - 8;
    s.file.resize((s.file.size() + 7) / 8 * 8 + extraPadding, 0);
    int64_t start = int64_t(s.file.size());
    append(s.file, certificates(96));
    setTable(s, start, 96);
    return s;
}

// The attack: a package appended inside the table, whose size grows over it.
static void hideInTable(Signed &s, const std::string &content) {
    Bytes hidden = package(content);
    hidden.insert(hidden.begin(), (8 - hidden.size() % 8) % 8, 0x30);
    append(s.file, hidden);
    setTable(s, s.tableStart, s.tableSize + int64_t(hidden.size()));
}

// ------------------------------------------------------------ the headers

static void headers() {
    struct Case {
        const char *name;
        std::function<Bytes()> make;
        CertificateTableStatus status;
        int64_t start, size;  // when found
    };
    auto withTable = [](uint16_t magic, uint32_t start, uint32_t size) {
        Bytes b = peImage(magic);
        b.resize(2048, 0x30);
        putLittle(b, securityEntry(magic), start, 4);
        putLittle(b, securityEntry(magic) + 4, size, 4);
        return b;
    };
    const Case cases[] = {
        {"empty file", [] { return Bytes(); }, CertificateTableStatus::none, 0, 0},
        {"no MZ", [] { return Bytes(4096, 0x78); }, CertificateTableStatus::none, 0, 0},
        {"MZ, 63 bytes: no room for e_lfanew",
         [] {
             Bytes b(63, 0);
             b[0] = 'M', b[1] = 'Z';
             return b;
         },
         CertificateTableStatus::none, 0, 0},
        {"e_lfanew past the end of the file",
         [] {
             Bytes b = peImage(kPe32);
             putLittle(b, 0x3C, uint32_t(b.size() - 3), 4);
             return b;
         },
         CertificateTableStatus::none, 0, 0},
        {"e_lfanew 0xFFFFFFFF",
         [] {
             Bytes b = peImage(kPe32);
             putLittle(b, 0x3C, 0xFFFFFFFFu, 4);
             return b;
         },
         CertificateTableStatus::none, 0, 0},
        {"no PE signature where e_lfanew points",
         [] {
             Bytes b = peImage(kPe32);
             b[kPeAt + 1] = 'X';
             return b;
         },
         CertificateTableStatus::none, 0, 0},
        {"PE32 without a certificate table", [] { return peImage(kPe32); }, CertificateTableStatus::none, 0, 0},
        {"PE32+ without a certificate table", [] { return peImage(kPe32Plus); }, CertificateTableStatus::none, 0, 0},
        {"PE32 with a table", [&] { return withTable(kPe32, 1536, 512); }, CertificateTableStatus::found, 1536, 512},
        {"PE32+ with a table", [&] { return withTable(kPe32Plus, 1536, 512); }, CertificateTableStatus::found, 1536,
         512},
        {"table at offset 0 with a size: inside the headers", [&] { return withTable(kPe32, 0, 16); },
         CertificateTableStatus::damaged, 0, 0},
        {"table of size 0 at the end of the file", [&] { return withTable(kPe32, 2048, 0); },
         CertificateTableStatus::found, 2048, 0},
        {"table one byte past the end of the file", [&] { return withTable(kPe32, 1536, 513); },
         CertificateTableStatus::damaged, 0, 0},
        {"table starting past the end of the file", [&] { return withTable(kPe32Plus, 4096, 8); },
         CertificateTableStatus::damaged, 0, 0},
        {"table size 0xFFFFFFFF", [&] { return withTable(kPe32, 1536, 0xFFFFFFFFu); },
         CertificateTableStatus::damaged, 0, 0},
        {"table offset 0xFFFFFFF8", [&] { return withTable(kPe32, 0xFFFFFFF8u, 8); },
         CertificateTableStatus::damaged, 0, 0},
        {"table inside the headers", [&] { return withTable(kPe32, kOptionalAt + 8, 64); },
         CertificateTableStatus::damaged, 0, 0},
        {"only 4 data directories: the table's entry is not one",
         [&] {
             Bytes b = withTable(kPe32, 1536, 512);
             putLittle(b, kOptionalAt + 92, 4, 4);
             return b;
         },
         CertificateTableStatus::none, 0, 0},
        {"0xFFFFFFFF data directories: only the optional header bounds them",
         [&] {
             Bytes b = withTable(kPe32Plus, 1536, 512);
             putLittle(b, kOptionalAt + 108, 0xFFFFFFFFu, 4);
             return b;
         },
         CertificateTableStatus::found, 1536, 512},
        {"optional header too short for the table's entry",
         [&] {
             Bytes b = withTable(kPe32, 1536, 512);
             putLittle(b, kPeAt + 4 + 16, 96 + 4 * 8, 2);
             return b;
         },
         CertificateTableStatus::damaged, 0, 0},
        {"optional header too short for the directory count",
         [&] {
             Bytes b = withTable(kPe32Plus, 1536, 512);
             putLittle(b, kPeAt + 4 + 16, 100, 2);
             return b;
         },
         CertificateTableStatus::damaged, 0, 0},
        {"optional header of 0 bytes",
         [&] {
             Bytes b = withTable(kPe32, 1536, 512);
             putLittle(b, kPeAt + 4 + 16, 0, 2);
             return b;
         },
         CertificateTableStatus::damaged, 0, 0},
        {"optional header running past the end of the file",
         [&] {
             Bytes b = withTable(kPe32, 1536, 512);
             putLittle(b, kPeAt + 4 + 16, 0xFFFF, 2);
             return b;
         },
         CertificateTableStatus::damaged, 0, 0},
        {"optional header magic of a ROM image (0x107)",
         [&] {
             Bytes b = withTable(kPe32, 1536, 512);
             putLittle(b, kOptionalAt, 0x107, 2);
             return b;
         },
         CertificateTableStatus::damaged, 0, 0},
        {"file ends inside the COFF header",
         [] {
             Bytes b = peImage(kPe32);
             b.resize(kPeAt + 10);
             return b;
         },
         CertificateTableStatus::damaged, 0, 0},
        {"file ends inside the optional header",
         [] {
             Bytes b = peImage(kPe32Plus);
             b.resize(kOptionalAt + 100);
             return b;
         },
         CertificateTableStatus::damaged, 0, 0},
    };
    for (const Case &c : cases) {
        Bytes file = c.make();
        MemorySource src(file);
        CertificateTable table;
        std::string reason;
        CertificateTableStatus status = findCertificateTable(src, &table, &reason);
        CHECK_MSG(status == c.status, "%s: status %d (%s)", c.name, int(status), reason.c_str());
        CHECK_MSG(!src.negativeRead, "%s: read at a negative offset", c.name);
        if (status == CertificateTableStatus::damaged)
            CHECK_MSG(reason.find("damaged executable header: ") == 0, "%s: reason '%s'", c.name, reason.c_str());
        if (status == CertificateTableStatus::found && c.status == status)
            CHECK_MSG(table.start == c.start && table.size == c.size, "%s: table at %lld, %lld bytes", c.name,
                      (long long)table.start, (long long)table.size);
    }
}

// ------------------------------------------------------ where the package is

static void packagePlace() {
    struct Case {
        const char *name;
        std::function<Signed()> make;
        TrailerStatus status;
        const char *reasonHas;  // when refused
    };
    const Case cases[] = {
        {"unsigned PE32 image, package at the end",
         [] {
             Signed s;
             s.file = peImage(kPe32);
             append(s.file, package("x"));
             s.packageMagic = int64_t(s.file.size()) - 8;
             return s;
         },
         TrailerStatus::found, nullptr},
        {"unsigned image followed by bytes after the trailer: still searched for",
         [] {
             Signed s;
             s.file = peImage(kPe32Plus);
             s.file.resize(12000, 0x78);
             append(s.file, package("x"));
             s.packageMagic = int64_t(s.file.size()) - 8;
             s.file.resize(s.file.size() + 100, 0x78);
             return s;
         },
         TrailerStatus::found, nullptr},
        {"PE32, packed then signed", [] { return packedThenSigned(kPe32); }, TrailerStatus::found, nullptr},
        {"PE32+, packed then signed", [] { return packedThenSigned(kPe32Plus); }, TrailerStatus::found, nullptr},
        {"8 zero bytes between package and table: more than a signer pads",
         [] { return packedThenSigned(kPe32, 8); }, TrailerStatus::refused, "does not end where"},
        {"a package hidden in the certificate table of a packed, signed file",
         [] {
             Signed s = packedThenSigned(kPe32Plus);
             hideInTable(s, "System.print('hidden');");
             return s;
         },
         TrailerStatus::found, nullptr},
        {"a package hidden in the certificate table of a signed file without one",
         [] {
             Signed s;
             s.file = peImage(kPe32);
             int64_t start = int64_t(s.file.size());
             append(s.file, certificates(96));
             setTable(s, start, 96);
             hideInTable(s, "System.print('hidden');");
             return s;
         },
         TrailerStatus::refused, "the executable is signed"},
        {"a package appended after the certificate table",
         [] {
             Signed s;
             s.magic = kPe32Plus;
             s.file = peImage(kPe32Plus);
             int64_t start = int64_t(s.file.size());
             append(s.file, certificates(96));
             setTable(s, start, 96);
             append(s.file, package("after"));
             return s;
         },
         TrailerStatus::refused, "offset 12288"},
        {"signed, no package anywhere",
         [] {
             Signed s;
             s.file = peImage(kPe32);
             int64_t start = int64_t(s.file.size());
             append(s.file, certificates(96));
             setTable(s, start, 96);
             return s;
         },
         TrailerStatus::none, nullptr},
        {"a nonzero byte between package and table",
         [] {
             Signed s = packedThenSigned(kPe32, 0);
             s.file.insert(s.file.begin() + s.tableStart, 0x01);
             setTable(s, s.tableStart + 1, s.tableSize);
             return s;
         },
         TrailerStatus::refused, "does not end where"},
        {"package length 0 (zero bytes like padding), then 2 bytes of padding",
         [] {
             // Only the trailer's place is looked at here: its L is read as it is.
             Signed s;
             s.file = peImage(kPe32);
             s.file.resize(998, 0x78);
             const uint8_t trailer[] = {0xAB, 0xCD, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x00};
             s.file.insert(s.file.end(), trailer, trailer + sizeof trailer);
             s.packageMagic = 998;
             s.file.resize(1008, 0);
             append(s.file, certificates(96));
             setTable(s, 1008, 96);
             return s;
         },
         TrailerStatus::found, nullptr},
        {"damaged headers refuse a package at the end",
         [] {
             Signed s;
             s.file = peImage(kPe32);
             putLittle(s.file, kOptionalAt, 0x999, 2);
             append(s.file, package("x"));
             return s;
         },
         TrailerStatus::refused, "damaged executable header: optional header magic 0x0999"},
    };
    for (const Case &c : cases) {
        Signed s = c.make();
        MemorySource src(s.file);
        PackageTrailer t;
        std::string reason;
        TrailerStatus status = findPackageTrailer(src, &t, &reason);
        CHECK_MSG(status == c.status, "%s: status %d (%s)", c.name, int(status), reason.c_str());
        CHECK_MSG(!src.negativeRead, "%s: read at a negative offset", c.name);
        if (status == TrailerStatus::refused && c.reasonHas)
            CHECK_MSG(reason.find(c.reasonHas) != std::string::npos, "%s: reason '%s'", c.name, reason.c_str());
        if (status != TrailerStatus::found || c.status != status) continue;
        CHECK_MSG(t.magicOffset == s.packageMagic, "%s: trailer at %lld, expected %lld", c.name,
                  (long long)t.magicOffset, (long long)s.packageMagic);
        if (s.tableSize == 0 || t.length < 16) continue;
        // The whole package then reads from before the table.
        PackageDirectory d;
        CHECK_MSG(readPackageDirectory(src, t, 1 << 20, &d, &reason) == DirectoryStatus::ok, "%s: %s", c.name,
                  reason.c_str());
        CHECK_MSG(d.text.find("scripts/autorun.js") != std::string::npos, "%s: directory '%s'", c.name,
                  d.text.c_str());
    }
}

// Every length of image before the package: each padding a signer can add.
static void everyPadding() {
    for (size_t shift = 0; shift < 8; shift++) {
        Signed s;
        s.file = peImage(kPe32);
        s.file.resize(kImageSize + shift, 0x78);
        append(s.file, package("System.print('signed');"));
        s.packageMagic = int64_t(s.file.size()) - 8;
        s.file.resize((s.file.size() + 7) / 8 * 8, 0);
        int64_t start = int64_t(s.file.size());
        append(s.file, certificates(64));
        setTable(s, start, 64);
        MemorySource src(s.file);
        PackageTrailer t;
        std::string reason;
        CHECK_MSG(findPackageTrailer(src, &t, &reason) == TrailerStatus::found, "%zu: %s", shift, reason.c_str());
        CHECK_MSG(t.magicOffset == s.packageMagic, "%zu bytes more image: trailer at %lld", shift,
                  (long long)t.magicOffset);
    }
}

int main() {
    headers();
    packagePlace();
    everyPadding();
    return checkResult("certificate_table_test");
}
