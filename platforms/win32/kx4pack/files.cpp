#include "files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kx4pack {

namespace {

std::string lastError() {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                             buf, 512, nullptr);
    while (n && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L'.')) n--;
    return narrow(std::wstring(buf, n));
}

std::string fullPath(const std::string &path) {
    std::wstring w = widen(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (!n) return path;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, &out[0], nullptr);
    out.resize(n);
    CharLowerBuffW(&out[0], (DWORD)out.size());
    return narrow(out);
}

struct Found {
    std::string rel, path;
    long long time;
};

// Whole seconds since 1970, times 1000, as the runtime reports a file's time.
long long fileTime(const FILETIME &ft) {
    long long t = ((long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    long long ticks = t - 116444736000000000LL;  // 100 ns since 1601 -> since 1970
    long long seconds = ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
    return seconds * 1000;
}

void walk(const std::string &dir, const std::string &rel, std::vector<Found> &found, const Warn &warn) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(widen(dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> files, dirs, linked;
    do {
        std::string name = narrow(fd.cFileName);
        if (name == "." || name == "..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) linked.push_back(name);
            else dirs.push_back(name);
        } else {
            files.push_back(name);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    std::sort(linked.begin(), linked.end());
    for (const auto &d : linked) warn("not entering linked folder " + dir + "/" + d);
    for (const auto &f : files) {
        std::string path = dir + "\\" + f;
        WIN32_FILE_ATTRIBUTE_DATA attrs;
        if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &attrs))
            throw PackageError("cannot read " + path + ": " + lastError());
        found.push_back({rel + f, path, fileTime(attrs.ftLastWriteTime)});
    }
    for (const auto &d : dirs) walk(dir + "\\" + d, rel + d + "/", found, warn);
}

}  // namespace

std::wstring widen(const std::string &s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string narrow(const std::wstring &w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::string readFile(const std::string &path) {
    FILE *f = _wfopen(widen(path).c_str(), L"rb");
    if (!f) throw PackageError("cannot read " + path + ": " + strerror(errno));
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool bad = ferror(f);
    fclose(f);
    if (bad) throw PackageError("cannot read " + path + ": read error");
    return data;
}

namespace {

bool isFolder(const std::wstring &path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

void makeFolders(const std::wstring &dir, const std::string &output) {
    if (dir.empty() || isFolder(dir)) return;
    size_t slash = dir.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0) makeFolders(dir.substr(0, slash), output);
    // A file of that name makes CreateDirectory fail with "already exists":
    // what counts is whether a folder is there afterwards.
    if (!CreateDirectoryW(dir.c_str(), nullptr) && !isFolder(dir))
        throw PackageError("cannot make the folder of " + output + ": " + narrow(dir) + ": " + lastError());
}

}  // namespace

void makeFolderOf(const std::string &path) {
    std::wstring w = widen(path);
    size_t slash = w.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0 && w[slash - 1] != L':') makeFolders(w.substr(0, slash), path);
}

std::string temporaryBeside(const std::string &path) {
    makeFolderOf(path);
    std::wstring w = widen(path);
    size_t slash = w.find_last_of(L"\\/");
    std::wstring dir = slash == std::wstring::npos ? L"." : w.substr(0, slash + 1);
    wchar_t name[MAX_PATH + 1];
    if (!GetTempFileNameW(dir.c_str(), L"kx4", 0, name))
        throw PackageError("cannot write beside " + path + ": " + lastError());
    return narrow(name);
}

void replaceFile(const std::string &path, const std::string &data) {
    std::string tmp = temporaryBeside(path);
    FILE *f = _wfopen(widen(tmp).c_str(), L"wb");
    bool ok = f && fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok || !MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::string why = ok ? lastError() : strerror(errno);
        DeleteFileW(widen(tmp).c_str());
        throw PackageError("cannot write " + path + ": " + why);
    }
}

std::vector<Entry> collectEntries(const std::string &folder, const Manifest &manifest, long long fixedTime,
                                  const std::vector<std::string> &skip, const Warn &warn) {
    DWORD attrs = GetFileAttributesW(widen(folder).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        throw PackageError(folder + " is not a folder");
    std::vector<Found> found;
    walk(folder, "", found, warn);
    std::vector<std::string> skipFull;
    for (const auto &s : skip) skipFull.push_back(fullPath(s));
    std::set<std::string> used;
    std::vector<Entry> entries;
    for (const Found &f : found) {
        if (manifest.excluded(f.rel)) continue;
        if (std::find(skipFull.begin(), skipFull.end(), fullPath(f.path)) != skipFull.end()) {
            warn("leaving out " + f.rel + " (the output itself)");
            continue;
        }
        Entry e;
        e.name = f.rel;
        e.data = readFile(f.path);
        e.time = fixedTime < 0 ? f.time : fixedTime;
        e.attrs = manifest.attrsFor(f.rel, used);
        entries.push_back(std::move(e));
    }
    for (const auto &rule : manifest.rules) {
        if (used.count(rule.key)) continue;
        if (!rule.glob)
            throw PackageError(manifest.origin + ": entries names " + jsonQuote(rule.key) +
                               ", which is not a packed file under " + folder);
        warn(manifest.origin + ": pattern " + jsonQuote(rule.key) + " matches no file");
    }
    return entries;
}

}  // namespace kx4pack
