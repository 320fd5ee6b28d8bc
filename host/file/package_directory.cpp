#include "package_directory.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>

namespace kx4 {

double DirectoryValue::asDouble() const {
    if (kind == Float) return number;
    if (kind == Int) return strtod(text.c_str(), nullptr);
    return 0;
}

std::string jsString(const std::string &raw, char quote) {
    std::string out(1, quote);
    for (unsigned char b : raw) {
        if (b == '\\') {
            out += "\\\\";
        } else if (b == (unsigned char)quote) {
            out += '\\';
            out += quote;
        } else if (b >= 0x20 && b <= 0x7E) {
            out += char(b);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    out += quote;
    return out;
}

std::string pyRepr(const std::string &s) {
    char quote = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == (unsigned char)quote) {
            out += '\\';
            out += char(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else if (c < 0x80) {
            out += char(c);
        } else {  // the character, in UTF-8
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    out += quote;
    return out;
}

namespace {

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0xA0;
}
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isIdentStart(unsigned char c) {
    return c == '_' || c == '$' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isIdentPart(unsigned char c) { return isIdentStart(c) || isDigit(c); }
// Python's str.isalnum() for a Latin-1 character.
bool isAlnum(unsigned char c) {
    if (c < 0x80) return isIdentPart(c) && c != '_' && c != '$';
    return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
           (c >= 0xBC && c <= 0xBE) || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

class Parser {
public:
    explicit Parser(const std::string &text) : s(text) {}

    std::vector<std::pair<std::string, DirectoryAttrs>> directory() {
        expect('(', "'(' opening the directory");
        std::vector<std::pair<std::string, DirectoryAttrs>> entries;
        members(true, [&](const std::string &name) { entries.emplace_back(name, entryObject()); });
        expect(')', "')' closing the directory");
        ws();
        if (i != s.size()) fail("text after the directory");
        return entries;
    }

private:
    const std::string &s;
    size_t i = 0;

    [[noreturn]] void fail(const std::string &msg, size_t at = std::string::npos) {
        if (at == std::string::npos) at = i;
        std::string found = at >= s.size() ? "end of text" : pyRepr(s.substr(at, 12));
        throw PackageError("offset " + std::to_string(at) + ": " + msg + ", found " + found);
    }
    void ws() {
        while (i < s.size() && isSpace(s[i])) i++;
    }
    int peek() const { return i < s.size() ? (unsigned char)s[i] : -1; }
    void expect(char ch, const char *what) {
        ws();
        if (peek() != (unsigned char)ch) fail(std::string("expected ") + what);
        i++;
    }

    std::string string() {
        char quote = s[i];
        size_t start = i++;
        std::string out;
        for (;;) {
            if (i >= s.size()) fail("unterminated string", start);
            unsigned char c = s[i++];
            if (c == (unsigned char)quote) return out;
            if (c == '\n' || c == '\r') fail("line break inside a string", i - 1);
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (i >= s.size()) fail("unterminated string", start);
            c = s[i++];
            switch (c) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\x0b'; break;
            case 'x':
            case 'u': {
                size_t digits = c == 'x' ? 2 : 4;
                bool ok = i + digits <= s.size();
                for (size_t k = 0; ok && k < digits; k++) ok = isHex(s[i + k]);
                if (!ok) fail(std::string("bad \\") + char(c) + " escape", i - 2);
                long code = strtol(s.substr(i, digits).c_str(), nullptr, 16);
                if (code > 0xFF) fail("\\u escape beyond 8 bits (names and values are byte strings)", i - 2);
                out += char(code);
                i += digits;
                break;
            }
            case '\r':
                if (peek() == '\n') i++;
                break;
            case '\n':
                break;  // line continuation
            default:
                if (c == '0' && !(i < s.size() && isDigit(s[i]))) out += '\0';
                else if (isDigit(c)) fail("octal escape", i - 2);
                else out += char(c);  // \' \" \\ and any other char itself
            }
        }
    }

    // -?(0[xX]hex+ | (0|[1-9][0-9]*)(\.[0-9]*)?([eE][+-]?[0-9]+)? | \.[0-9]+([eE][+-]?[0-9]+)?)
    size_t matchNumber(size_t p) const {
        size_t j = p;
        if (j < s.size() && s[j] == '-') j++;
        if (j + 2 < s.size() + 0 && s[j] == '0' && (s[j + 1] == 'x' || s[j + 1] == 'X') && j + 2 < s.size() &&
            isHex(s[j + 2])) {
            j += 2;
            while (j < s.size() && isHex(s[j])) j++;
            return j;
        }
        auto exponent = [&](size_t k) {
            if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
                size_t m = k + 1;
                if (m < s.size() && (s[m] == '+' || s[m] == '-')) m++;
                if (m < s.size() && isDigit(s[m])) {
                    while (m < s.size() && isDigit(s[m])) m++;
                    return m;
                }
            }
            return k;
        };
        if (j < s.size() && isDigit(s[j])) {
            if (s[j] == '0') j++;
            else while (j < s.size() && isDigit(s[j])) j++;
            if (j < s.size() && s[j] == '.') {
                j++;
                while (j < s.size() && isDigit(s[j])) j++;
            }
            return exponent(j);
        }
        if (j + 1 < s.size() && s[j] == '.' && isDigit(s[j + 1])) {
            j++;
            while (j < s.size() && isDigit(s[j])) j++;
            return exponent(j);
        }
        return 0;
    }

    DirectoryValue value() {
        ws();
        int c = peek();
        if (c == '\'' || c == '"') return DirectoryValue::ofText(string());
        size_t end = matchNumber(i);
        if (end) {
            if (end < s.size() && (isAlnum(s[end]) || s[end] == '_' || s[end] == '$' || s[end] == '.'))
                fail("malformed number", i);
            std::string tok = s.substr(i, end - i);
            i = end;
            bool negative = tok[0] == '-';
            std::string body = negative ? tok.substr(1) : tok;
            DirectoryValue v;
            if (body.size() > 1 && (body[1] == 'x' || body[1] == 'X')) {
                // Decimal digits of any length, as the other tool's integers.
                std::string digits = "0";
                for (size_t k = 2; k < body.size(); k++) {
                    int carry = (int)strtol(std::string(1, body[k]).c_str(), nullptr, 16);
                    for (size_t d = digits.size(); d-- > 0;) {
                        int x = (digits[d] - '0') * 16 + carry;
                        digits[d] = char('0' + x % 10);
                        carry = x / 10;
                    }
                    while (carry) {
                        digits.insert(digits.begin(), char('0' + carry % 10));
                        carry /= 10;
                    }
                }
                size_t nz = digits.find_first_not_of('0');
                v.kind = DirectoryValue::Int;
                v.text = nz == std::string::npos ? "0" : digits.substr(nz);
            } else if (body.find_first_not_of("0123456789") == std::string::npos) {
                v.kind = DirectoryValue::Int;
                size_t nz = body.find_first_not_of('0');
                v.text = nz == std::string::npos ? "0" : body.substr(nz);
            } else {
                double d = strtod(body.c_str(), nullptr);
                if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
                    v.kind = DirectoryValue::Int;
                    char buf[32];
                    snprintf(buf, sizeof buf, "%.0f", d);
                    v.text = buf;
                } else {
                    v = DirectoryValue::ofFloat(d);
                }
            }
            if (negative) {
                if (v.kind == DirectoryValue::Float) v.number = -v.number;
                else if (v.text != "0") v.text = "-" + v.text;
            }
            return v;
        }
        size_t j = i;
        while (j < s.size() && (j == i ? isIdentStart(s[j]) : isIdentPart(s[j]))) j++;
        std::string word = s.substr(i, j - i);
        if (word == "true" || word == "false") {
            i = j;
            return DirectoryValue::ofBool(word == "true");
        }
        fail("expected a string, number, true or false");
    }

    std::string key(bool quotedOnly) {
        ws();
        size_t at = i;
        std::string k;
        if (peek() == '\'' || peek() == '"') {
            k = string();
        } else {
            size_t j = i;
            while (j < s.size() && (j == i ? isIdentStart(s[j]) : isIdentPart(s[j]))) j++;
            if (quotedOnly || j == i) fail(quotedOnly ? "expected a quoted entry name" : "expected a property name");
            k = s.substr(i, j - i);
            i = j;
        }
        if (k.find('\0') != std::string::npos) fail("a name holds a zero byte", at);
        if (k == "__proto__") fail("'__proto__' would set a prototype, not a property", at);
        return k;
    }

    template <class Member>
    void members(bool quotedOnly, Member member) {
        expect('{', "'{'");
        std::set<std::string> seen;
        for (;;) {
            ws();
            if (peek() == '}') {
                i++;
                return;
            }
            size_t at = i;
            std::string k = key(quotedOnly);
            if (!seen.insert(k).second) fail("duplicate name " + jsString(k), at);
            expect(':', ("':' after " + jsString(k)).c_str());
            member(k);
            ws();
            if (peek() == ',') i++;
            else if (peek() != '}') fail("expected ',' or '}'");
        }
    }

    DirectoryAttrs entryObject() {
        ws();
        if (peek() != '{') fail("expected an entry object '{...}'");
        DirectoryAttrs attrs;
        members(false, [&](const std::string &k) { attrs.emplace_back(k, value()); });
        return attrs;
    }
};

}  // namespace

std::vector<std::pair<std::string, DirectoryAttrs>> parseDirectory(const std::string &text) {
    return Parser(text).directory();
}

}  // namespace kx4
