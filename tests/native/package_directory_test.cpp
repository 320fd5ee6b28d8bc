// The package directory parser: directory_cases.txt (the cases the
// packagers' parser must agree on), and what it makes of a directory.
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "package_directory.h"

using namespace kx4;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// directory_cases.txt's escapes: \xHH and \\.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() + 1 && s[i + 1] == 'x' && hexValue(s[i + 2]) >= 0 &&
            hexValue(s[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 2]) * 16 + hexValue(s[i + 3])));
            i += 3;
        } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back('\\');
            i++;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// parseDirectory as a result: true with the entries, or false with why.
bool parses(const std::string &text, std::vector<std::pair<std::string, DirectoryAttrs>> *entries,
            std::string *reason) {
    try {
        auto got = parseDirectory(text);
        if (entries) *entries = got;
        return true;
    } catch (const PackageError &e) {
        *reason = e.what();
        return false;
    }
}

void sharedCases(const char *file) {
    std::ifstream in(file);
    CHECK_MSG(in.good(), "cannot read %s", file);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        CHECK_MSG(tab != std::string::npos, "no tab in: %s", line.c_str());
        if (tab == std::string::npos) continue;
        bool want = line.compare(0, tab, "ok") == 0;
        std::string text = unescape(line.substr(tab + 1));
        std::string reason;
        bool ok = parses(text, nullptr, &reason);
        CHECK_MSG(ok == want, "%s %s: %s", want ? "refused" : "accepted", line.c_str() + tab + 1, reason.c_str());
        if (!ok) CHECK_MSG(reason.compare(0, 7, "offset ") == 0, "reason '%s'", reason.c_str());
        count++;
    }
    CHECK_MSG(count > 30, "only %d cases read", count);
}

using Entries = std::vector<std::pair<std::string, DirectoryAttrs>>;

const DirectoryValue *attribute(const DirectoryAttrs &attributes, const char *name) {
    for (const auto &a : attributes)
        if (a.first == name) return &a.second;
    return nullptr;
}

// What a directory gives: names and attributes in listing order, each
// value of its kind (index-like names keep their place: the streams follow
// the listing).
void whatItGives() {
    Entries e;
    std::string reason;
    bool ok = parses("({'b.txt':{size:5, csize:13, time:1393495163000, module:\"app\", recurse:true},"
                     " '10':{size:1, csize:0x10, note:'x\\ty', big:-2.5e1}, '2':{}})",
                     &e, &reason);
    CHECK_MSG(ok, "%s", reason.c_str());
    if (!ok || e.size() != 3) {
        CHECK(e.size() == 3);
        return;
    }
    CHECK(e[0].first == "b.txt" && e[1].first == "10" && e[2].first == "2");
    CHECK(e[0].second.size() == 5 && e[0].second[0].first == "size" && e[0].second[4].first == "recurse");
    CHECK(attribute(e[0].second, "time")->asDouble() == 1393495163000.0);
    CHECK(attribute(e[0].second, "module")->kind == DirectoryValue::Text && attribute(e[0].second, "module")->text == "app");
    CHECK(attribute(e[0].second, "recurse")->kind == DirectoryValue::Bool && attribute(e[0].second, "recurse")->flag);
    CHECK(attribute(e[1].second, "csize")->asDouble() == 16 && attribute(e[1].second, "big")->asDouble() == -25);
    CHECK(attribute(e[1].second, "note")->text == "x\ty");
    CHECK(e[2].second.empty());

    // 8-bit names, raw or escaped; a refusal says where.
    ok = parses("({'caf\xe9':{}, 'h\\xE9\\u00ff':{}})", &e, &reason);
    CHECK(ok && e.size() == 2 && e[0].first == "caf\xe9" && e[1].first == "h\xe9\xff");
    ok = parses("({'a' {}})", &e, &reason);
    CHECK_MSG(!ok && reason == "offset 6: expected ':' after 'a', found '{}})'", "%s", reason.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    sharedCases(argc > 1 ? argv[1] : "directory_cases.txt");
    whatItGives();
    return checkResult("package_directory_test");
}
