// The package directory, read as data: the one parser of its text, used by
// the runtime's initAFS and by kx4pack.exe (tools/kx4pack.py's
// parse_directory reads the same grammar, with the same messages):
//
//   ( { 'name' : { key : value, ... }, ... } )
//
// names in single or double quotes, keys as identifiers or quoted, values
// as strings, numbers, true or false, script whitespace between tokens and
// a trailing comma in each object. Anything else is refused, not guessed
// at: the text is never evaluated, so opening a package runs no code.
// Portable code (no engine, no Windows): unit-tested and fuzzed natively.
#ifndef KX4_PACKAGE_DIRECTORY_H
#define KX4_PACKAGE_DIRECTORY_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kx4 {

// A package that cannot be read (here: a directory text that is not the
// literal above), or an entry that cannot be written.
struct PackageError : std::runtime_error {
    explicit PackageError(const std::string &message) : std::runtime_error(message) {}
};

// An attribute value: text (bytes), a boolean, a whole number (its decimal
// digits, any length) or a floating-point number.
struct DirectoryValue {
    enum Kind { Text, Bool, Int, Float } kind = Text;
    std::string text;  // Text: the bytes; Int: the digits, '-' first if negative
    bool flag = false;
    double number = 0;

    static DirectoryValue ofText(const std::string &s) { DirectoryValue v; v.kind = Text; v.text = s; return v; }
    static DirectoryValue ofBool(bool b) { DirectoryValue v; v.kind = Bool; v.flag = b; return v; }
    static DirectoryValue ofInt(long long n) { DirectoryValue v; v.kind = Int; v.text = std::to_string(n); return v; }
    static DirectoryValue ofFloat(double d) { DirectoryValue v; v.kind = Float; v.number = d; return v; }
    bool isNumber() const { return kind == Int || kind == Float; }
    // The number as a double (an Int of many digits rounds).
    double asDouble() const;
};

// Attributes in the order they were given.
using DirectoryAttrs = std::vector<std::pair<std::string, DirectoryValue>>;

// The entries of a directory text, (name, attributes) in the order the
// text lists them (the order of the entry streams). Throws PackageError
// ("offset 12: expected ':' after 'a', found '{}})'") for anything else; a
// name with a zero byte (no script can ask for it) and __proto__ are
// refused too.
std::vector<std::pair<std::string, DirectoryAttrs>> parseDirectory(const std::string &text);

// A script string literal whose characters are the bytes of raw:
// printable ASCII as it is, everything else as \xHH.
std::string jsString(const std::string &raw, char quote = '\'');

// Python's repr() of a text whose characters are these bytes (Latin-1):
// how messages show a piece of text, as the other packager does.
std::string pyRepr(const std::string &latin1);

}  // namespace kx4

#endif
