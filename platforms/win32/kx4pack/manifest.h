// The packager's manifest (JSON: defaults, entries, exclude) and its glob
// patterns, read as tools/kx4pack.py reads them.
#pragma once

#include "pack_format.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kx4pack {

// A JSON value with its object members in file order.
struct Json {
    enum Kind { Null, Bool, Int, Float, String, Array, Object } kind = Null;
    bool flag = false;
    std::string text;   // Int: digits; String: UTF-8
    double number = 0;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
};

// Parses JSON text; a key that occurs twice in one object is an error
// ("<origin>: key "k" occurs twice"), as is malformed text
// ("<origin>: not valid JSON: ...").
Json parseJson(const std::string &text, const std::string &origin);
// json.dumps of a UTF-8 text: double-quoted, non-ASCII as \uXXXX.
std::string jsonQuote(const std::string &utf8);

// Whole-name glob match: '*' and '?' stay within one path segment, '**'
// crosses them ('**/' also matches no folder), '[...]' is a character
// class ('[!...]' negated).
bool globMatch(const std::string &pattern, const std::string &name);
bool isGlob(const std::string &key);

class Manifest {
public:
    Manifest() = default;
    Manifest(const Json &doc, const std::string &origin);
    std::string origin = "manifest";
    bool excluded(const std::string &name) const;
    // The attributes of one entry; records the rules that matched in used.
    Attrs attrsFor(const std::string &name, std::set<std::string> &used) const;

    struct Rule {
        std::string key;
        bool glob;
        std::vector<std::pair<std::string, const Json *>> attrs;  // null Json: remove
    };
    std::vector<Rule> rules;

private:
    std::shared_ptr<Json> doc_;
    std::vector<std::pair<std::string, Value>> defaults_;
    std::vector<std::string> exclude_;
};

Manifest loadManifest(const std::string &path, const std::string &bytes);

}  // namespace kx4pack
