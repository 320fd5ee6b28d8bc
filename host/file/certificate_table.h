/* Where a signed executable's certificate table begins. A code signature
 * covers the whole file except its certificate table (and the header
 * fields that locate the table and hold the checksum), so the package of a
 * signed kx4.exe must lie before that table: bytes inside or after it can
 * be changed without the signature noticing. Portable code, read through
 * a ByteSource, every offset checked against the file before it is read. */
#ifndef KX4_CERTIFICATE_TABLE_H
#define KX4_CERTIFICATE_TABLE_H

#include <stdint.h>

#include <string>

#include "package_format.h"

namespace kx4 {

struct CertificateTable {
    int64_t start = 0;  // file offset (the directory entry's "address" is one)
    int64_t size = 0;
};

enum class CertificateTableStatus {
    none,     // not a PE image, or one without a certificate table
    found,
    damaged,  // a PE image whose headers cannot be trusted: reason says why
};

// Reads the PE headers: the DOS header's e_lfanew, the "PE\0\0"
// signature, the optional header (PE32 or PE32+) and its data directory
// entry 4, the certificate table. A file without "MZ" and a PE signature
// where e_lfanew points is not a PE image; once the signature is there,
// anything odd is damage.
CertificateTableStatus findCertificateTable(ByteSource &source, CertificateTable *table, std::string *reason);

}  // namespace kx4

#endif
