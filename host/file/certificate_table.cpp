#include "certificate_table.h"

namespace kx4 {

namespace {

// Offsets into the PE headers (all little-endian).
const int64_t kLfanewOffset = 0x3C;
const int64_t kCoffHeaderSize = 20;        // after the 4-byte signature
const int64_t kOptionalSizeField = 16;     // SizeOfOptionalHeader, in the COFF header
const uint16_t kPe32Magic = 0x10B;
const uint16_t kPe32PlusMagic = 0x20B;
const int64_t kPe32Directories = 96;       // NumberOfRvaAndSizes sits 4 bytes before
const int64_t kPe32PlusDirectories = 112;
const uint32_t kSecurityDirectory = 4;
const int64_t kDirectoryEntrySize = 8;

bool readLittle(ByteSource &source, int64_t offset, int bytes, uint32_t *value) {
    uint8_t b[4];
    if (offset < 0 || source.readAt(offset, b, bytes) != static_cast<size_t>(bytes)) return false;
    *value = 0;
    for (int i = bytes - 1; i >= 0; i--) *value = *value << 8 | b[i];
    return true;
}

CertificateTableStatus damaged(std::string *reason, const std::string &what) {
    *reason = "damaged executable header: " + what;
    return CertificateTableStatus::damaged;
}

std::string number(int64_t n) { return std::to_string(static_cast<long long>(n)); }

std::string hex16(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(v >> shift) & 15];
    return text;
}

}  // namespace

CertificateTableStatus findCertificateTable(ByteSource &source, CertificateTable *table, std::string *reason) {
    const int64_t fileSize = source.size();
    uint32_t mz, lfanew, signature;
    if (fileSize < kLfanewOffset + 4 || !readLittle(source, 0, 2, &mz) || mz != 0x5A4D ||
        !readLittle(source, kLfanewOffset, 4, &lfanew))
        return CertificateTableStatus::none;
    const int64_t pe = lfanew;
    if (pe > fileSize - 4 || !readLittle(source, pe, 4, &signature) || signature != 0x00004550)
        return CertificateTableStatus::none;

    uint32_t optionalSize, magic;
    const int64_t coff = pe + 4;
    if (!readLittle(source, coff + kOptionalSizeField, 2, &optionalSize))
        return damaged(reason, "the COFF header at offset " + number(coff) + " is cut off by the end of the file");
    const int64_t optional = coff + kCoffHeaderSize;
    const int64_t optionalEnd = optional + optionalSize;
    if (optionalEnd > fileSize)
        return damaged(reason, "the optional header (offset " + number(optional) + ", " + number(optionalSize) +
                                    " bytes) runs past the end of the file");
    if (optionalSize < 2 || !readLittle(source, optional, 2, &magic))
        return damaged(reason, "the optional header at offset " + number(optional) + " is too short to hold its magic");
    int64_t directories;
    if (magic == kPe32Magic)
        directories = optional + kPe32Directories;
    else if (magic == kPe32PlusMagic)
        directories = optional + kPe32PlusDirectories;
    else
        return damaged(reason, "optional header magic " + hex16(magic) + " is neither PE32 (0x010b) nor PE32+ (0x020b)");

    uint32_t count;
    if (directories > optionalEnd || !readLittle(source, directories - 4, 4, &count))
        return damaged(reason, "the optional header (" + number(optionalSize) +
                                    " bytes) is too short to hold its data directory count");
    if (count <= kSecurityDirectory) return CertificateTableStatus::none;
    const int64_t entry = directories + kSecurityDirectory * kDirectoryEntrySize;
    uint32_t address, size;
    if (entry + kDirectoryEntrySize > optionalEnd)
        return damaged(reason, number(count) + " data directories are listed but the optional header (" +
                                    number(optionalSize) + " bytes) holds fewer than 5");
    if (!readLittle(source, entry, 4, &address) || !readLittle(source, entry + 4, 4, &size))
        return damaged(reason, "the certificate table's directory entry at offset " + number(entry) +
                                    " cannot be read");
    if (address == 0 && size == 0) return CertificateTableStatus::none;
    if (address < optionalEnd)
        return damaged(reason, "the certificate table's offset " + number(address) +
                                    " lies inside the headers, which end at " + number(optionalEnd));
    if (address > fileSize || size > fileSize - address)
        return damaged(reason, "the certificate table (offset " + number(address) + ", " + number(size) +
                                    " bytes) runs past the end of the file (" + number(fileSize) + " bytes)");
    table->start = address;
    table->size = size;
    return CertificateTableStatus::found;
}

}  // namespace kx4
