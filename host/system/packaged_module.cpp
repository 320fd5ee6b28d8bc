/* A packaged module's copy on disk is trusted only as far as its bytes are
 * the package's: the copy is compared in full with the entry while a
 * handle that lets nobody write it is held, and loaded under that handle,
 * so it cannot change between the check and the load. Its folder lets
 * only the user (and the system) in. */
#include "packaged_module.h"

#include <stdio.h>
#include <string.h>
#include <wincrypt.h>
#include <sddl.h>

#include <vector>

#include "package_entry.h"

namespace kx4 {

namespace {

// Larger than any module: a bigger entry is not loaded.
const size_t kMaxModuleBytes = 256u << 20;

class HandleSource : public ByteSource {
  public:
    explicit HandleSource(HANDLE file) : file_(file) {}
    int64_t size() override {
        LARGE_INTEGER n;
        return GetFileSizeEx(file_, &n) ? n.QuadPart : -1;
    }
    size_t readAt(int64_t offset, void *buffer, size_t count) override {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (count > 0x40000000) count = 0x40000000;
        return ReadFile(file_, buffer, static_cast<DWORD>(count), &got, &at) ? got : 0;
    }

  private:
    HANDLE file_;
};

class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    void close() { reset(INVALID_HANDLE_VALUE); }
    void reset(HANDLE h) {
        if (ok()) CloseHandle(h_);
        h_ = h;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

  private:
    HANDLE h_;
};

std::wstring widen(const std::string &text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &w[0], n);
    return w;
}

std::string lastError(const char *what) {
    char text[96];
    snprintf(text, sizeof text, "%s (error %lu)", what, GetLastError());
    return text;
}

// The entry from the running program's own file.
bool readFromPackage(const std::string &name, std::vector<uint8_t> *bytes, std::string *problem) {
    wchar_t exe[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
    if (n == 0 || n >= sizeof exe / sizeof exe[0]) {
        *problem = lastError("cannot name the program's file");
        return false;
    }
    Handle file(CreateFileW(exe, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        *problem = lastError("cannot read the program's file");
        return false;
    }
    HandleSource source(file.get());
    std::string reason;
    switch (readPackageEntry(source, name, kMaxModuleBytes, bytes, &reason)) {
    case EntryStatus::found: return true;
    case EntryStatus::absent: return false;
    case EntryStatus::tooLarge: *problem = "the package's entry is too large"; return false;
    case EntryStatus::damaged: *problem = "damaged package: " + reason; return false;
    }
    return false;
}

// SHA-256 as 64 hex digits, the name of the module's folder.
bool contentKey(const std::vector<uint8_t> &bytes, std::wstring *key) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32];
    DWORD length = sizeof digest;
    bool ok = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
              CryptHashData(hash, bytes.data(), static_cast<DWORD>(bytes.size()), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == sizeof digest;
    if (hash) CryptDestroyHash(hash);
    if (provider) CryptReleaseContext(provider, 0);
    if (!ok) return false;
    key->clear();
    static const wchar_t hex[] = L"0123456789abcdef";
    for (BYTE b : digest) {
        key->push_back(hex[b >> 4]);
        key->push_back(hex[b & 15]);
    }
    return true;
}

// A folder only the user and the system may enter: protected from the
// permissions it would inherit.
bool makePrivateFolder(const std::wstring &path) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    BYTE buffer[256];
    DWORD length = 0;
    wchar_t *sid = nullptr;
    bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) &&
              ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid);
    CloseHandle(token);
    if (!ok) return false;
    std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")(A;OICI;FA;;;SY)";
    LocalFree(sid);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, nullptr))
        return false;
    ok = CreateDirectoryW(path.c_str(), &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
    LocalFree(attributes.lpSecurityDescriptor);
    return ok;
}

bool makeFolder(const std::wstring &path) {
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Opens the copy so that nobody can write, rename or delete it while it is
// held, and compares it with the entry; the handle stays open when it
// matches.
bool openMatchingCopy(const std::wstring &path, const std::vector<uint8_t> &bytes, Handle *held) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return false;
    HandleSource source(file.get());
    if (source.size() != static_cast<int64_t>(bytes.size())) return false;
    std::vector<uint8_t> there(64 * 1024);
    for (size_t done = 0; done < bytes.size();) {
        size_t want = bytes.size() - done < there.size() ? bytes.size() - done : there.size();
        if (source.readAt(static_cast<int64_t>(done), there.data(), want) != want ||
            memcmp(there.data(), bytes.data() + done, want) != 0)
            return false;
        done += want;
    }
    held->reset(file.release());
    return true;
}

// Writes the copy under a name of this process's own, then puts it in
// place: a reader never sees half a module.
bool writeCopy(const std::wstring &path, const std::vector<uint8_t> &bytes) {
    wchar_t suffix[32];
    swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.tmp", GetCurrentProcessId());
    std::wstring temporary = path + suffix;
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!file.ok()) return false;
    DWORD wrote = 0;
    bool ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
              wrote == bytes.size();
    file.close();
    // Another process may have put the same module in place meanwhile, and
    // hold it: its copy serves as well.
    if (ok && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) ok = false;
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

}  // namespace

HMODULE loadPackagedModule(const std::string &name, std::string *problem) {
    std::string entry = name;
    for (char &c : entry)
        if (c == '\\') c = '/';
    std::vector<uint8_t> bytes;
    if (!readFromPackage(entry, &bytes, problem)) return nullptr;
    std::wstring key;
    if (!contentKey(bytes, &key)) {
        *problem = lastError("cannot hash the module");
        return nullptr;
    }
    wchar_t base[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        *problem = "LOCALAPPDATA names no folder for the user's modules";
        return nullptr;
    }
    std::wstring folder = std::wstring(base) + L"\\kx4";
    std::wstring modules = folder + L"\\modules";
    std::wstring own = modules + L"\\" + key;
    if (!makeFolder(folder) || !makeFolder(modules) || !makePrivateFolder(own)) {
        *problem = lastError("cannot make the folder for packaged modules");
        return nullptr;
    }
    std::string fileName = entry.substr(entry.find_last_of('/') + 1);
    std::wstring path = own + L"\\" + widen(fileName);
    Handle held;
    if (!openMatchingCopy(path, bytes, &held) && (!writeCopy(path, bytes) || !openMatchingCopy(path, bytes, &held))) {
        *problem = lastError("cannot write the module's copy");
        return nullptr;
    }
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) *problem = lastError("the module's copy does not load");
    return module;
}

}  // namespace kx4
