/* One entry of a package, found and read by name without the engine: for
 * the host's own needs (a module that travels in the package). Portable
 * code over a ByteSource, every place checked as the script reader checks
 * it. */
#ifndef KX4_PACKAGE_ENTRY_H
#define KX4_PACKAGE_ENTRY_H

#include <stdint.h>

#include <string>
#include <vector>

#include "package_directory.h"
#include "package_format.h"

namespace kx4 {

// A whole number from 0 to 2^31 - 1, as an entry's fields must be.
bool wholeEntryNumber(double d, int64_t *value);
// The attribute `key` of an entry as such a number; false when it is
// missing or not one.
bool wholeEntryField(const DirectoryAttrs &attributes, const char *key, int64_t *value);

enum class EntryStatus {
    found,
    absent,    // no package, or none of that name
    damaged,   // the package cannot be read: reason says why
    tooLarge,  // larger than the caller's limit
};

// The bytes of entry `name` into *bytes. zlib's checksum covers every
// entry's stream, so bytes that come back are the ones packed.
EntryStatus readPackageEntry(ByteSource &source, const std::string &name, size_t maxSize, std::vector<uint8_t> *bytes,
                             std::string *reason);

}  // namespace kx4

#endif
