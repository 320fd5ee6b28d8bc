#include "resources.h"

#include "files.h"
#include "pack_format.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace kx4pack {

namespace {

void put16(std::string &out, unsigned v) { out += char(v & 0xFF); out += char((v >> 8) & 0xFF); }
void put32(std::string &out, unsigned long v) { put16(out, v & 0xFFFF); put16(out, v >> 16); }
void pad4(std::string &out) { while (out.size() % 4) out += '\0'; }
unsigned get16(const std::string &s, size_t at) { return (unsigned char)s[at] | ((unsigned char)s[at + 1] << 8); }
unsigned long get32(const std::string &s, size_t at) { return get16(s, at) | ((unsigned long)get16(s, at + 2) << 16); }

std::string utf16z(const std::string &utf8) {
    std::wstring w = widen(utf8);
    std::string out;
    for (wchar_t c : w) put16(out, c);
    put16(out, 0);
    return out;
}

// One node of a version resource: length, value length, type, key, value
// and children, each part on a 4-byte boundary.
std::string versionBlock(const std::string &key, const std::string &value, unsigned valueLength, bool text,
                         const std::vector<std::string> &children) {
    std::string body;
    put16(body, 0);  // length, set below
    put16(body, valueLength);
    put16(body, text ? 1 : 0);
    body += utf16z(key);
    pad4(body);
    body += value;
    for (const std::string &child : children) {
        pad4(body);
        body += child;
    }
    body[0] = char(body.size() & 0xFF);
    body[1] = char(body.size() >> 8);
    return body;
}

std::string versionText(const std::string &text) {
    unsigned parts[4];
    parseVersion(text, parts);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

struct Icon {
    std::string entry;   // the 12 bytes a group entry shares with the file's entry
    std::string image;
};

std::vector<Icon> readIcon(const std::string &path) {
    std::string data = readFile(path);
    auto bad = [&](const std::string &why) { return PackageError(path + " is not an icon file: " + why); };
    if (data.size() < 6 || get16(data, 0) != 0 || get16(data, 2) != 1) throw bad("no icon header");
    unsigned n = get16(data, 4);
    if (n == 0) throw bad("no images");
    if (data.size() < 6 + 16 * (size_t)n) throw bad("its directory is cut off");
    std::vector<Icon> icons;
    for (unsigned i = 0; i < n; i++) {
        size_t at = 6 + 16 * i;
        unsigned long size = get32(data, at + 8), offset = get32(data, at + 12);
        if (size == 0 || offset > data.size() || size > data.size() - offset)
            throw bad("image " + std::to_string(i + 1) + " lies outside the file");
        icons.push_back({data.substr(at, 12), data.substr(offset, size)});
    }
    return icons;
}

// A resource's type or name: a number, or a text.
struct ResName {
    unsigned id = 0;
    std::wstring text;
    explicit ResName(LPCWSTR n) {
        if (IS_INTRESOURCE(n)) id = (unsigned)(uintptr_t)n;
        else text = n;
    }
    LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
    bool is(LPCWSTR n) const { return IS_INTRESOURCE(n) ? text.empty() && id == (unsigned)(uintptr_t)n : text == n; }
};

struct Resource {
    ResName type, name;
    WORD lang;
    std::string data;
};

struct Snapshot {
    HMODULE module;
    std::vector<Resource> all;
    ResName *type = nullptr, *name = nullptr;
};

BOOL CALLBACK onLanguage(HMODULE m, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR param) {
    auto *snap = reinterpret_cast<Snapshot *>(param);
    HRSRC r = FindResourceExW(m, type, name, lang);
    HGLOBAL g = r ? LoadResource(m, r) : nullptr;
    const char *p = g ? (const char *)LockResource(g) : nullptr;
    DWORD size = r ? SizeofResource(m, r) : 0;
    snap->all.push_back({ResName(type), ResName(name), lang, p ? std::string(p, size) : std::string()});
    return TRUE;
}

BOOL CALLBACK onName(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    EnumResourceLanguagesW(m, type, name, onLanguage, param);
    return TRUE;
}

BOOL CALLBACK onType(HMODULE m, LPWSTR type, LONG_PTR param) {
    EnumResourceNamesW(m, type, onName, param);
    return TRUE;
}

// Every resource of the file, with its bytes.
std::vector<Resource> snapshot(const std::string &path) {
    Snapshot snap;
    snap.module = LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!snap.module) throw PackageError(path + " is not an executable whose resources can be read");
    EnumResourceTypesW(snap.module, onType, (LONG_PTR)&snap);
    FreeLibrary(snap.module);
    return snap.all;
}

// The image ids an icon group lists.
std::set<unsigned> groupImages(const std::string &dir) {
    std::set<unsigned> ids;
    unsigned n = dir.size() >= 6 ? get16(dir, 4) : 0;
    for (unsigned i = 0; i < n && 6 + 14 * (i + 1) <= dir.size(); i++) ids.insert(get16(dir, 6 + 14 * i + 12));
    return ids;
}

}  // namespace

bool parseVersion(const std::string &text, unsigned parts[4]) {
    for (int i = 0; i < 4; i++) parts[i] = 0;
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        size_t end = text.find('.', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long v = strtoul(part.c_str(), nullptr, 10);
        if (v > 65535) return false;
        parts[i] = (unsigned)v;
        if (end == std::string::npos) return true;
        at = end + 1;
    }
    return false;  // a fifth part
}

std::string versionResource(const Stamp &stamp) {
    unsigned file[4] = {0, 0, 0, 0}, product[4] = {0, 0, 0, 0};
    if (!stamp.fileVersion.empty()) parseVersion(stamp.fileVersion, file);
    if (!stamp.productVersion.empty()) parseVersion(stamp.productVersion, product);
    std::string fixed;
    put32(fixed, 0xFEEF04BD);            // signature
    put32(fixed, 0x00010000);            // structure version
    put32(fixed, (file[0] << 16) | file[1]);
    put32(fixed, (file[2] << 16) | file[3]);
    put32(fixed, (product[0] << 16) | product[1]);
    put32(fixed, (product[2] << 16) | product[3]);
    put32(fixed, VS_FFI_FILEFLAGSMASK);
    put32(fixed, 0);                     // flags
    put32(fixed, VOS_NT_WINDOWS32);
    put32(fixed, VFT_APP);
    put32(fixed, 0);                     // subtype
    put32(fixed, 0);                     // date
    put32(fixed, 0);
    std::vector<std::string> strings;
    auto add = [&](const char *key, const std::string &value) {
        if (value.empty()) return;
        std::string v = utf16z(value);
        strings.push_back(versionBlock(key, v, (unsigned)v.size() / 2, true, {}));
    };
    add("CompanyName", stamp.company);
    add("FileDescription", stamp.description);
    add("FileVersion", stamp.fileVersion.empty() ? "" : versionText(stamp.fileVersion));
    add("ProductName", stamp.productName);
    add("ProductVersion", stamp.productVersion.empty() ? "" : versionText(stamp.productVersion));
    // Language neutral, Unicode (code page 1200 = 0x04B0).
    std::string table = versionBlock("000004b0", "", 0, true, strings);
    std::string stringInfo = versionBlock("StringFileInfo", "", 0, true, {table});
    std::string translation;
    put16(translation, 0x0000);
    put16(translation, 0x04B0);
    std::string var = versionBlock("Translation", translation, 4, false, {});
    std::string varInfo = versionBlock("VarFileInfo", "", 0, true, {var});
    return versionBlock("VS_VERSION_INFO", fixed, (unsigned)fixed.size(), false, {stringInfo, varInfo});
}

void applyStamp(const std::string &path, const Stamp &stamp) {
    std::vector<Icon> icons;
    if (!stamp.icon.empty()) icons = readIcon(stamp.icon);
    std::vector<Resource> all = snapshot(path);
    const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

    if (!icons.empty()) {
        // Group 1 and its images go (images other groups show stay); the new
        // images take the ids after the highest one left.
        WORD lang = neutral;
        std::set<unsigned> old, others;
        for (const Resource &r : all) {
            if (!r.type.is(RT_GROUP_ICON) || !r.name.text.empty()) continue;
            std::set<unsigned> ids = groupImages(r.data);
            if (r.name.id == 1) {
                old.insert(ids.begin(), ids.end());
                lang = r.lang;
            } else {
                others.insert(ids.begin(), ids.end());
            }
        }
        all.erase(std::remove_if(all.begin(), all.end(), [&](const Resource &r) {
                      if (!r.name.text.empty()) return false;
                      if (r.type.is(RT_GROUP_ICON)) return r.name.id == 1;
                      return r.type.is(RT_ICON) && old.count(r.name.id) && !others.count(r.name.id);
                  }), all.end());
        unsigned next = 1;
        for (const Resource &r : all)
            if (r.type.is(RT_ICON) && r.name.text.empty()) next = std::max(next, r.name.id + 1);
        std::string group;
        put16(group, 0);
        put16(group, 1);
        put16(group, (unsigned)icons.size());
        for (const Icon &icon : icons) {
            all.push_back({ResName(RT_ICON), ResName(MAKEINTRESOURCEW(next)), lang, icon.image});
            group += icon.entry;
            put16(group, next++);
        }
        all.push_back({ResName(RT_GROUP_ICON), ResName(MAKEINTRESOURCEW(1)), lang, group});
    }
    if (stamp.hasVersion()) {
        all.erase(std::remove_if(all.begin(), all.end(), [](const Resource &r) { return r.type.is(RT_VERSION); }),
                  all.end());
        all.push_back({ResName(RT_VERSION), ResName(MAKEINTRESOURCEW(1)), neutral, versionResource(stamp)});
    }

    // Everything is written anew: deleting single resources of a file is
    // not done by every implementation (wine keeps them).
    HANDLE h = BeginUpdateResourceW(widen(path).c_str(), TRUE);
    if (!h) throw PackageError("cannot update the resources of " + path);
    for (const Resource &r : all) {
        if (!UpdateResourceW(h, r.type.get(), r.name.get(), r.lang, (void *)r.data.data(), (DWORD)r.data.size())) {
            EndUpdateResourceW(h, TRUE);
            throw PackageError("cannot update the resources of " + path);
        }
    }
    if (!EndUpdateResourceW(h, FALSE)) throw PackageError("cannot write the resources of " + path);
}

}  // namespace kx4pack
