#include "manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>

namespace kx4pack {

namespace {

class JsonParser {
public:
    JsonParser(const std::string &text, const std::string &origin) : s(text), origin(origin) {}

    Json document() {
        ws();
        Json v = value();
        ws();
        if (i != s.size()) fail("Extra data");
        return v;
    }

private:
    const std::string &s;
    const std::string &origin;
    size_t i = 0;

    [[noreturn]] void fail(const char *what) {
        size_t line = 1, column = 1;
        for (size_t k = 0; k < i && k < s.size(); k++) {
            if (s[k] == '\n') { line++; column = 1; } else column++;
        }
        char buf[160];
        snprintf(buf, sizeof buf, "%s: line %zu column %zu (char %zu)", what, line, column, i);
        throw PackageError(origin + ": not valid JSON: " + buf);
    }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
    }
    bool literal(const char *word) {
        size_t n = strlen(word);
        if (s.compare(i, n, word) != 0) return false;
        i += n;
        return true;
    }
    static void utf8(std::string &out, unsigned long c) {
        if (c < 0x80) out += char(c);
        else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F));
        }
    }
    unsigned long hex4() {
        if (i + 4 > s.size()) fail("Invalid \\uXXXX escape");
        unsigned long c = 0;
        for (int k = 0; k < 4; k++) {
            char h = s[i + k];
            int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) fail("Invalid \\uXXXX escape");
            c = c * 16 + d;
        }
        i += 4;
        return c;
    }
    std::string string() {
        i++;  // the quote
        std::string out;
        for (;;) {
            if (i >= s.size()) fail("Unterminated string starting at");
            unsigned char c = s[i++];
            if (c == '"') return out;
            if (c < 0x20) { i--; fail("Invalid control character at"); }
            if (c != '\\') { out += char(c); continue; }
            if (i >= s.size()) fail("Unterminated string starting at");
            char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
                    size_t back = i;
                    i += 2;
                    unsigned long low = hex4();
                    if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else i = back;
                }
                utf8(out, cp);
                break;
            }
            default: i -= 2; fail("Invalid \\escape");
            }
        }
    }
    Json number() {
        size_t start = i;
        if (s[i] == '-') i++;
        if (i < s.size() && s[i] == '0') i++;
        else if (i < s.size() && s[i] >= '1' && s[i] <= '9') while (i < s.size() && isdigit((unsigned char)s[i])) i++;
        else { i = start; fail("Expecting value"); }
        bool real = false;
        if (i + 1 < s.size() && s[i] == '.' && isdigit((unsigned char)s[i + 1])) {
            real = true;
            i++;
            while (i < s.size() && isdigit((unsigned char)s[i])) i++;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-')) j++;
            if (j < s.size() && isdigit((unsigned char)s[j])) {
                real = true;
                i = j;
                while (i < s.size() && isdigit((unsigned char)s[i])) i++;
            }
        }
        Json v;
        std::string tok = s.substr(start, i - start);
        if (real) {
            v.kind = Json::Float;
            v.number = strtod(tok.c_str(), nullptr);
        } else {
            v.kind = Json::Int;
            v.text = tok == "-0" ? "0" : tok;
        }
        return v;
    }
    Json value() {
        if (i >= s.size()) fail("Expecting value");
        char c = s[i];
        Json v;
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (c == '{') {
            v.kind = Json::Object;
            i++;
            ws();
            if (i < s.size() && s[i] == '}') { i++; return v; }
            for (;;) {
                ws();
                if (i >= s.size() || s[i] != '"')
                    fail("Expecting property name enclosed in double quotes");
                std::string key = string();
                ws();
                if (i >= s.size() || s[i] != ':') fail("Expecting ':' delimiter");
                i++;
                ws();
                v.members.emplace_back(key, value());
                ws();
                if (i < s.size() && s[i] == ',') { i++; continue; }
                if (i < s.size() && s[i] == '}') { i++; break; }
                fail("Expecting ',' delimiter");
            }
            for (size_t a = 0; a < v.members.size(); a++)
                for (size_t b = a + 1; b < v.members.size(); b++)
                    if (v.members[a].first == v.members[b].first)
                        throw PackageError(origin + ": key " + jsonQuote(v.members[a].first) + " occurs twice");
        } else if (c == '[') {
            v.kind = Json::Array;
            i++;
            ws();
            if (i < s.size() && s[i] == ']') { i++; return v; }
            for (;;) {
                ws();
                v.items.push_back(value());
                ws();
                if (i < s.size() && s[i] == ',') { i++; continue; }
                if (i < s.size() && s[i] == ']') { i++; break; }
                fail("Expecting ',' delimiter");
            }
        } else if (literal("true")) {
            v.kind = Json::Bool;
            v.flag = true;
        } else if (literal("false")) {
            v.kind = Json::Bool;
        } else if (literal("null")) {
            v.kind = Json::Null;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v = number();
        } else {
            fail("Expecting value");
        }
        return v;
    }
};

// Python's repr of a JSON value, for messages.
std::string reprJson(const Json &v) {
    switch (v.kind) {
    case Json::Null: return "None";
    case Json::Bool: return v.flag ? "True" : "False";
    case Json::Int: return v.text;
    case Json::Float: return jsValue(Value::ofFloat(v.number));
    case Json::String: return pyRepr(v.text);
    case Json::Array: {
        std::string out = "[";
        for (size_t k = 0; k < v.items.size(); k++) out += (k ? ", " : "") + reprJson(v.items[k]);
        return out + "]";
    }
    case Json::Object: {
        std::string out = "{";
        for (size_t k = 0; k < v.members.size(); k++)
            out += (k ? ", " : "") + pyRepr(v.members[k].first) + ": " + reprJson(v.members[k].second);
        return out + "}";
    }
    }
    return "";
}

// An attribute value from JSON; refuses what the directory cannot hold.
Value attrValue(const Json &v) {
    switch (v.kind) {
    case Json::Bool: return Value::ofBool(v.flag);
    case Json::Int: { Value r; r.kind = Value::Int; r.text = v.text; return r; }
    case Json::Float: { Value r = Value::ofFloat(v.number); jsValue(r); return r; }
    case Json::String: return Value::ofText(v.text);
    default: throw PackageError("attribute value " + reprJson(v) + " is not a string, number or boolean");
    }
}

bool classMatch(const std::string &body, unsigned char c) {
    for (size_t k = 0; k < body.size(); k++) {
        if (k + 2 < body.size() && body[k + 1] == '-') {
            if ((unsigned char)body[k] <= c && c <= (unsigned char)body[k + 2]) return true;
            k += 2;
        } else if ((unsigned char)body[k] == c) {
            return true;
        }
    }
    return false;
}

bool globAt(const std::string &p, size_t pi, const std::string &n, size_t ni) {
    while (pi < p.size()) {
        if (p.compare(pi, 3, "**/") == 0) {
            // no folder at all, or any text that ends with '/'
            if (globAt(p, pi + 3, n, ni)) return true;
            for (size_t k = ni; k < n.size(); k++)
                if (n[k] == '/' && globAt(p, pi + 3, n, k + 1)) return true;
            return false;
        }
        if (p.compare(pi, 2, "**") == 0) {
            for (size_t k = ni; k <= n.size(); k++)
                if (globAt(p, pi + 2, n, k)) return true;
            return false;
        }
        char c = p[pi];
        if (c == '*') {
            for (size_t k = ni; k <= n.size(); k++) {
                if (globAt(p, pi + 1, n, k)) return true;
                if (k < n.size() && n[k] == '/') break;
            }
            return false;
        }
        if (c == '?') {
            if (ni >= n.size() || n[ni] == '/') return false;
            pi++, ni++;
            continue;
        }
        if (c == '[') {
            size_t close = pi + 2 <= p.size() ? p.find(']', pi + 2) : std::string::npos;
            if (close != std::string::npos) {
                std::string body = p.substr(pi + 1, close - pi - 1);
                bool negate = !body.empty() && body[0] == '!';
                if (negate) body.erase(0, 1);
                if (ni >= n.size() || n[ni] == '/') return false;
                if (classMatch(body, n[ni]) == negate) return false;
                pi = close + 1, ni++;
                continue;
            }
        }
        if (ni >= n.size() || n[ni] != c) return false;
        pi++, ni++;
    }
    return ni == n.size();
}

void setAttr(Attrs &attrs, const std::string &key, const Value &v) {
    for (auto &a : attrs)
        if (a.first == key) { a.second = v; return; }
    attrs.emplace_back(key, v);
}

}  // namespace

Json parseJson(const std::string &text, const std::string &origin) {
    return JsonParser(text, origin).document();
}

std::string jsonQuote(const std::string &u) {
    std::string out = "\"";
    for (size_t k = 0; k < u.size();) {
        unsigned char c = u[k];
        unsigned long cp = c;
        size_t len = 1;
        if (c >= 0xF0 && k + 3 < u.size() + 0) { cp = ((c & 7) << 18) | ((u[k + 1] & 0x3F) << 12) | ((u[k + 2] & 0x3F) << 6) | (u[k + 3] & 0x3F); len = 4; }
        else if (c >= 0xE0 && k + 2 < u.size()) { cp = ((c & 0xF) << 12) | ((u[k + 1] & 0x3F) << 6) | (u[k + 2] & 0x3F); len = 3; }
        else if (c >= 0xC0 && k + 1 < u.size()) { cp = ((c & 0x1F) << 6) | (u[k + 1] & 0x3F); len = 2; }
        k += len;
        char buf[16];
        if (cp == '"') out += "\\\"";
        else if (cp == '\\') out += "\\\\";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp == '\b') out += "\\b";
        else if (cp == '\f') out += "\\f";
        else if (cp < 0x20 || (cp > 0x7E && cp < 0x10000 && cp != 0x7F)) { snprintf(buf, sizeof buf, "\\u%04lx", cp); out += buf; }
        else if (cp >= 0x10000) {
            snprintf(buf, sizeof buf, "\\u%04lx\\u%04lx", 0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF));
            out += buf;
        } else out += char(cp);
    }
    return out + "\"";
}

bool isGlob(const std::string &key) { return key.find_first_of("*?[") != std::string::npos; }

bool globMatch(const std::string &pattern, const std::string &name) { return globAt(pattern, 0, name, 0); }

Manifest::Manifest(const Json &doc, const std::string &origin_) : origin(origin_), doc_(std::make_shared<Json>(doc)) {
    const Json &d = *doc_;
    if (d.kind != Json::Object) throw PackageError(origin + ": top level must be an object");
    std::vector<std::string> unknown;
    for (const auto &m : d.members)
        if (m.first != "defaults" && m.first != "entries" && m.first != "exclude") unknown.push_back(m.first);
    if (!unknown.empty()) {
        std::sort(unknown.begin(), unknown.end());
        std::string list;
        for (const auto &u : unknown) list += (list.empty() ? "" : ", ") + u;
        throw PackageError(origin + ": unknown key(s) " + list + " (known: defaults, entries, exclude)");
    }
    auto member = [&](const char *name) -> const Json * {
        for (const auto &m : d.members)
            if (m.first == name) return &m.second;
        return nullptr;
    };
    auto checkAttrs = [&](const Json &attrs, const std::string &where, bool allowNull) {
        if (attrs.kind != Json::Object)
            throw PackageError(origin + ": " + where + " must be an object of attributes");
        for (const auto &a : attrs.members) {
            try {
                checkAttrName(a.first);
                if (!(a.second.kind == Json::Null && allowNull)) attrValue(a.second);
            } catch (const PackageError &e) {
                throw PackageError(origin + ": " + where + ": " + e.what());
            }
        }
    };
    if (const Json *defaults = member("defaults")) {
        checkAttrs(*defaults, "defaults", false);
        for (const auto &a : defaults->members) defaults_.emplace_back(a.first, attrValue(a.second));
    }
    if (const Json *entries = member("entries")) {
        if (entries->kind != Json::Object) throw PackageError(origin + ": \"entries\" must be an object");
        for (const auto &r : entries->members) {
            checkAttrs(r.second, "entries[" + jsonQuote(r.first) + "]", true);
            Rule rule{r.first, isGlob(r.first), {}};
            for (const auto &a : r.second.members)
                rule.attrs.emplace_back(a.first, a.second.kind == Json::Null ? nullptr : &a.second);
            rules.push_back(rule);
        }
    }
    if (const Json *exclude = member("exclude")) {
        bool ok = exclude->kind == Json::Array;
        for (const Json &p : exclude->items) ok = ok && p.kind == Json::String;
        if (!ok) throw PackageError(origin + ": \"exclude\" must be a list of patterns");
        for (const Json &p : exclude->items) exclude_.push_back(p.text);
    }
}

bool Manifest::excluded(const std::string &name) const {
    for (const auto &p : exclude_)
        if (globMatch(p, name)) return true;
    return false;
}

Attrs Manifest::attrsFor(const std::string &name, std::set<std::string> &used) const {
    Attrs attrs(defaults_.begin(), defaults_.end());
    for (const Rule &rule : rules) {
        if (rule.glob ? !globMatch(rule.key, name) : rule.key != name) continue;
        used.insert(rule.key);
        for (const auto &a : rule.attrs) {
            if (!a.second) {
                attrs.erase(std::remove_if(attrs.begin(), attrs.end(),
                                           [&](const std::pair<std::string, Value> &x) { return x.first == a.first; }),
                            attrs.end());
            } else {
                setAttr(attrs, a.first, attrValue(*a.second));
            }
        }
    }
    return attrs;
}

Manifest loadManifest(const std::string &path, const std::string &bytes) {
    return Manifest(parseJson(bytes, path), path);
}

}  // namespace kx4pack
