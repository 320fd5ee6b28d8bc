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

namespace kx4pack {

// A package that cannot be read, or an entry that cannot be written.
struct PackageError : std::runtime_error {
    explicit PackageError(const std::string &message) : std::runtime_error(message) {}
};

// An attribute value: text (bytes), a boolean, a whole number (its decimal
// digits, any length) or a floating-point number.
struct Value {
    enum Kind { Text, Bool, Int, Float } kind = Text;
    std::string text;    // Text: the bytes; Int: the digits, '-' first if negative
    bool flag = false;
    double number = 0;

    static Value ofText(const std::string &s) { Value v; v.kind = Text; v.text = s; return v; }
    static Value ofBool(bool b) { Value v; v.kind = Bool; v.flag = b; return v; }
    static Value ofInt(long long n) { Value v; v.kind = Int; v.text = std::to_string(n); return v; }
    static Value ofFloat(double d) { Value v; v.kind = Float; v.number = d; return v; }
    bool isNumber() const { return kind == Int || kind == Float; }
    // The number as a double (an Int of many digits rounds).
    double asDouble() const;
};

// Attributes in the order they were given.
using Attrs = std::vector<std::pair<std::string, Value>>;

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
std::string jsString(const std::string &raw, char quote = '\'');
std::string jsValue(const Value &v);
// Python's repr() of a text whose characters are these bytes (Latin-1).
std::string pyRepr(const std::string &latin1);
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
bool findTrailer(const std::string &data, long long *offset);
Package readPackage(const std::string &data, bool checkEnd = true);
void checkEntryExtent(const Package &pkg, const DirEntry &e);
void checkStreamsEnd(const Package &pkg);
void checkEntryOrder(const Package &pkg);
std::string inflateEntry(const std::string &data, const DirEntry &e);

// The directory text's literal subset: (name, properties) in text order.
std::vector<std::pair<std::string, Attrs>> parseDirectory(const std::string &text);

}  // namespace kx4pack
