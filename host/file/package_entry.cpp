#include "package_entry.h"

#include <new>

namespace kx4 {

namespace {

// The directory may be as large as a script could hold.
const size_t kMaxDirectoryText = 32u << 20;

}  // namespace

bool wholeEntryNumber(double d, int64_t *value) {
    if (!(d >= 0 && d <= INT32_MAX) || d != static_cast<double>(static_cast<int64_t>(d))) return false;
    *value = static_cast<int64_t>(d);
    return true;
}

bool wholeEntryField(const DirectoryAttrs &attributes, const char *key, int64_t *value) {
    for (const auto &a : attributes)
        if (a.first == key) return a.second.isNumber() && wholeEntryNumber(a.second.asDouble(), value);
    return false;
}

EntryStatus readPackageEntry(ByteSource &source, const std::string &name, size_t maxSize, std::vector<uint8_t> *bytes,
                             std::string *reason) {
    PackageTrailer trailer;
    switch (findPackageTrailer(source, &trailer, reason)) {
    case TrailerStatus::none: return EntryStatus::absent;
    case TrailerStatus::refused: return EntryStatus::damaged;
    case TrailerStatus::found: break;
    }
    PackageDirectory directory;
    if (readPackageDirectory(source, trailer, kMaxDirectoryText, &directory, reason) != DirectoryStatus::ok)
        return EntryStatus::damaged;
    std::vector<std::pair<std::string, DirectoryAttrs>> entries;
    try {
        entries = parseDirectory(directory.text);
    } catch (const PackageError &e) {
        *reason = std::string("directory text: ") + e.what();
        return EntryStatus::damaged;
    }
    // Entry streams follow the directory back to back, in listing order.
    int64_t pos = directory.entriesStart;
    for (const auto &e : entries) {
        int64_t csize, size = 0;
        if (!wholeEntryField(e.second, "csize", &csize) || !entryFitsPackage(trailer, directory, pos, csize)) {
            *reason = "an entry's stream lies outside the package";
            return EntryStatus::damaged;
        }
        if (e.first != name) {
            pos += csize;
            continue;
        }
        if (!wholeEntryField(e.second, "size", &size) && csize > 0) {
            *reason = "entry '" + name + "' has no size";
            return EntryStatus::damaged;
        }
        if (static_cast<uint64_t>(size) > maxSize) return EntryStatus::tooLarge;
        try {
            bytes->assign(static_cast<size_t>(size), 0);
        } catch (const std::bad_alloc &) {
            return EntryStatus::tooLarge;
        }
        if (size > 0 && !inflateEntry(source, pos, static_cast<size_t>(csize), bytes->data(), bytes->size())) {
            *reason = "entry '" + name + "' does not inflate to its size";
            return EntryStatus::damaged;
        }
        return EntryStatus::found;
    }
    return EntryStatus::absent;
}

}  // namespace kx4
