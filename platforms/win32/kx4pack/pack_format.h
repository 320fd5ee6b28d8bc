// The package format as kx4pack writes and reads it: the same bytes and
// the same messages as tools/kx4pack.py, so that either tool can build,
// list, verify and unpack what the other wrote.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "package_directory.h"

namespace kx4pack {

// The directory's parser, values and text helpers are the runtime's own.
using PackageError = kx4::PackageError;
using Value = kx4::DirectoryValue;
using Attrs = kx4::DirectoryAttrs;
using kx4::jsString;
using kx4::parseDirectory;
using kx4::pyRepr;

struct Entry {
    std::string name;    // bytes, '/' separators
    std::string data;
    long long time = 0;
    Attrs attrs;
};

struct DirEntry {
    std::string name;
    long long size = 0, csize = 0, pos = 0;
    bool hasTime = false;
    Value time;
    Attrs attrs;
};

struct Package {
    long long fileLen = 0, trailer = 0, start = 0, length = 0, csize = 0, usize = 0;
    std::string text;
    std::vector<DirEntry> entries;
    long long streamsEnd() const;
    const DirEntry *entry(const std::string &name) const;
};

constexpr long long kMaxFileLen = 2147483647LL;
constexpr size_t kMaxEntries = 100000;

// Literals of the directory text.
std::string jsValue(const Value &v);
// "3 entries", "1 entry".
std::string count(long long n, const char *one, const char *many = nullptr);
// A value for messages: its literal.
std::string show(const Value &v);
// A name for `list`: plain when printable ASCII without spaces or quotes.
std::string displayName(const std::string &name);

void checkAttrName(const std::string &name);
bool isArrayIndex(const std::string &name);

// The package bytes (C through L) for the entries, in canonical order.
std::string writePackage(std::vector<Entry> entries);

// Reading: as the runtime finds the trailer, then the frame and directory.
// A signed executable's package must end where its certificate table
// begins; one elsewhere, or damaged PE headers, throw.
bool findTrailer(const std::string &data, long long *offset);
// True, with the table's offset, for a signed executable; throws for
// damaged PE headers.
bool certificateTable(const std::string &data, long long *start);
Package readPackage(const std::string &data, bool checkEnd = true);
void checkEntryExtent(const Package &pkg, const DirEntry &e);
void checkStreamsEnd(const Package &pkg);
void checkEntryOrder(const Package &pkg);
std::string inflateEntry(const std::string &data, const DirEntry &e);

}  // namespace kx4pack
