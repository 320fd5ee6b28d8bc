#include "pack_format.h"

#include "certificate_table.h"
#include "package_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace kx4pack {

namespace {

const char kMagic[4] = {'\xab', '\xcd', '\xab', '\xcd'};
constexpr long long kSearchSpan = 10000;
constexpr long long kHeaderLen = 8, kTrailerLen = 8;
constexpr long long kMinPackageLen = kHeaderLen + kTrailerLen;

std::string format(const char *fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

void putU32(std::string &out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

uint32_t getU32(const std::string &data, long long at) {
    const unsigned char *p = (const unsigned char *)data.data() + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string deflateDefault(const std::string &data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2((Bytef *)&out[0], &size, (const Bytef *)data.data(), data.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw PackageError("zlib could not compress");
    out.resize(size);
    return out;
}

// Python's repr of a float: the shortest digits that read back the same,
// in fixed notation from 1e-4 to below 1e16, else with an exponent.
std::string floatRepr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    int precision = 1;
    for (; precision < 17; precision++) {
        snprintf(buf, sizeof buf, "%.*e", precision - 1, d);
        if (strtod(buf, nullptr) == d) break;
    }
    snprintf(buf, sizeof buf, "%.*e", precision - 1, d);
    // buf: [-]d.ddde[+-]XX
    std::string s = buf;
    bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    size_t e = s.find('e');
    int exponent = atoi(s.c_str() + e + 1);
    std::string digits;
    for (size_t i = 0; i < e; i++)
        if (s[i] != '.') digits += s[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out = "0." + std::string(-exponent - 1, '0') + digits;
        } else if ((int)digits.size() <= exponent + 1) {
            out = digits + std::string(exponent + 1 - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += format("e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    return negative ? "-" + out : out;
}

std::string inflateExact(const std::string &chunk, long long expected, const std::string &what,
                         const char *sizeName, const char *streamName) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) throw PackageError("zlib could not start");
    // One byte over the limit tells "too long" apart and keeps a damaged
    // size field from inflating without bound.
    std::string out(size_t(expected + 1), '\0');
    z.next_in = (Bytef *)chunk.data();
    z.avail_in = (uInt)chunk.size();
    z.next_out = (Bytef *)&out[0];
    z.avail_out = (uInt)out.size();
    int rc = inflate(&z, Z_FINISH);
    long long produced = (long long)z.total_out;
    long long consumed = (long long)z.total_in;
    std::string msg = z.msg ? z.msg : "";
    inflateEnd(&z);
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
        // Python's message: "Error -3 while decompressing data: <zlib's text>"
        throw PackageError(what + " does not inflate: Error " + std::to_string(rc == Z_NEED_DICT ? 2 : rc) +
                           " while decompressing data: " + (msg.empty() ? "incorrect header check" : msg));
    }
    if (produced > expected)
        throw PackageError(format("%s inflates to more than %s=%lld bytes", what.c_str(), sizeName, expected));
    if (rc != Z_STREAM_END)
        throw PackageError(format("%s is cut off: its %s=%lld bytes hold an incomplete zlib stream "
                                  "(%lld bytes inflated)", what.c_str(), streamName,
                                  (long long)chunk.size(), produced));
    if (consumed < (long long)chunk.size())
        throw PackageError(format("%s ends after %lld of its %s=%lld bytes", what.c_str(), consumed,
                                  streamName, (long long)chunk.size()));
    if (produced != expected)
        throw PackageError(format("%s inflates to %lld bytes, not %s=%lld", what.c_str(), produced,
                                  sizeName, expected));
    out.resize(size_t(produced));
    return out;
}

// Sort key: array-index names ascending first, then the rest by bytes.
bool entryBefore(const Entry &a, const Entry &b) {
    bool ia = isArrayIndex(a.name), ib = isArrayIndex(b.name);
    if (ia != ib) return ia;
    if (ia) {
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    }
    return a.name < b.name;
}

bool isIdentifier(const std::string &s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = s[i];
        bool ok = c == '_' || c == '$' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

long long Package::streamsEnd() const {
    long long end = start + kHeaderLen + csize;
    for (const DirEntry &e : entries) end += e.csize;
    return end;
}

const DirEntry *Package::entry(const std::string &name) const {
    for (const DirEntry &e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

std::string jsValue(const Value &v) {
    switch (v.kind) {
    case Value::Bool: return v.flag ? "true" : "false";
    case Value::Int: return v.text;
    case Value::Float:
        if (!std::isfinite(v.number))
            throw PackageError("attribute value " + floatRepr(v.number) + " is not a finite number");
        if (v.number == std::floor(v.number) && std::fabs(v.number) < 9007199254740992.0)
            return format("%.0f", v.number == 0 ? 0.0 : v.number);
        return floatRepr(v.number);
    case Value::Text: return jsString(v.text, '"');
    }
    return "";
}

std::string count(long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many ? many : std::string(one) + "s");
}

std::string show(const Value &v) {
    if (v.kind == Value::Float && !std::isfinite(v.number)) return floatRepr(v.number);
    return jsValue(v);
}

std::string displayName(const std::string &name) {
    bool plain = !name.empty();
    for (unsigned char b : name)
        if (b < 0x21 || b > 0x7E || b == '\'' || b == '"' || b == '\\') plain = false;
    return plain ? name : jsString(name);
}

void checkAttrName(const std::string &name) {
    if (!isIdentifier(name))
        throw PackageError("attribute name " + pyRepr(name) + " is not an identifier");
    for (const char *reserved : {"size", "csize", "time", "pos"})
        if (name == reserved)
            throw PackageError("attribute name " + pyRepr(name) +
                               " is reserved (the package sets size, csize, time, pos)");
    if (name == "__proto__")
        throw PackageError("attribute name '__proto__' would set the entry's prototype instead of a property");
}

bool isArrayIndex(const std::string &name) {
    if (name.empty() || name.size() > 10) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    if (name.size() > 1 && name[0] == '0') return false;
    return std::stoull(name) < 4294967295ULL;
}

std::string writePackage(std::vector<Entry> entries) {
    std::set<std::string> seen;
    for (const Entry &e : entries) {
        if (!seen.insert(e.name).second)
            throw PackageError("entry name " + jsString(e.name) + " occurs twice");
        if (e.name == "__proto__")
            throw PackageError("entry name '__proto__' would set the directory's prototype instead of an entry");
        for (const auto &a : e.attrs) {
            checkAttrName(a.first);
            jsValue(a.second);
        }
    }
    if (entries.size() > kMaxEntries)
        throw PackageError(format("%zu entries: the runtime reads at most %zu", entries.size(), kMaxEntries));
    std::stable_sort(entries.begin(), entries.end(), entryBefore);
    std::vector<std::string> streams;
    std::string text = "({";
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        if ((long long)e.data.size() > kMaxFileLen)
            throw PackageError(format("entry %s: %zu bytes is too large", jsString(e.name).c_str(), e.data.size()));
        streams.push_back(deflateDefault(e.data));
        if (i) text += ", ";
        text += jsString(e.name) + ":{" +
                format("size:%zu, csize:%zu, time:%lld", e.data.size(), streams.back().size(), e.time);
        for (const auto &a : e.attrs) text += ", " + a.first + ":" + jsValue(a.second);
        text += "}";
    }
    text += "})";
    std::string dstream = deflateDefault(text);
    long long length = kHeaderLen + (long long)dstream.size() + kTrailerLen;
    for (const std::string &s : streams) length += (long long)s.size();
    if (length > kMaxFileLen)
        throw PackageError(format("package of %lld bytes is too large (limit %lld)", length, kMaxFileLen));
    std::string out;
    out.reserve(size_t(length));
    putU32(out, (uint32_t)dstream.size());
    putU32(out, (uint32_t)text.size());
    out += dstream;
    for (const std::string &s : streams) out += s;
    out.append(kMagic, 4);
    putU32(out, (uint32_t)length);
    return out;
}

namespace {

// The file's bytes, for the runtime's own reading of the PE headers.
class StringSource : public kx4::ByteSource {
public:
    explicit StringSource(const std::string &data) : data_(data) {}
    int64_t size() override { return (int64_t)data_.size(); }
    size_t readAt(int64_t offset, void *buffer, size_t count) override {
        if (offset < 0 || offset >= (int64_t)data_.size()) return 0;
        size_t n = std::min(count, data_.size() - (size_t)offset);
        memcpy(buffer, data_.data() + offset, n);
        return n;
    }

private:
    const std::string &data_;
};

// The trailer of an unsigned file: its last 8 bytes, or searched for.
bool searchTrailer(const std::string &data, long long *offset) {
    long long n = (long long)data.size();
    if (n >= kTrailerLen && memcmp(data.data() + n - kTrailerLen, kMagic, 4) == 0) {
        *offset = n - kTrailerLen;
        return true;
    }
    if (n < kSearchSpan) return false;
    size_t i = data.find(std::string(kMagic, 4), size_t(n - kSearchSpan));
    if (i == std::string::npos) return false;
    *offset = (long long)i;
    return true;
}

}  // namespace

bool certificateTable(const std::string &data, long long *start) {
    StringSource source(data);
    kx4::CertificateTable table;
    std::string reason;
    switch (kx4::findCertificateTable(source, &table, &reason)) {
    case kx4::CertificateTableStatus::none:
        return false;
    case kx4::CertificateTableStatus::damaged:
        throw PackageError(reason);
    case kx4::CertificateTableStatus::found:
        break;
    }
    *start = table.start;
    return true;
}

bool findTrailer(const std::string &data, long long *offset) {
    long long tableStart;
    if (!certificateTable(data, &tableStart)) return searchTrailer(data, offset);
    StringSource source(data);
    int64_t t = kx4::signedTrailerOffset(source, tableStart);
    if (t >= 0) {
        *offset = t;
        return true;
    }
    long long elsewhere;
    if (!searchTrailer(data, &elsewhere)) return false;
    throw PackageError(kx4::packageOutsideSignature(tableStart));
}

Package readPackage(const std::string &data, bool checkEnd) {
    long long n = (long long)data.size();
    if (n > kMaxFileLen)
        throw PackageError(format("file is %lld bytes; the runtime reads at most %lld", n, kMaxFileLen));
    long long t, tableStart;
    if (!findTrailer(data, &t)) {
        if (certificateTable(data, &tableStart))
            throw PackageError(format("no package: no trailer magic AB CD AB CD before the certificate table at "
                                      "offset %lld (the executable is signed)", tableStart));
        if (n >= kSearchSpan)
            throw PackageError(format("no package: no trailer magic AB CD AB CD in the last 8 bytes or anywhere "
                                      "in the last %lld bytes", kSearchSpan));
        throw PackageError(format("no package: no trailer magic AB CD AB CD in the last 8 bytes (file of %lld "
                                  "bytes, shorter than %lld, so no search)", n, kSearchSpan));
    }
    if (t + kTrailerLen > n)
        throw PackageError(format("trailer magic at offset %lld: the package length after it is cut off by the "
                                  "end of the file (%lld bytes)", t, n));
    long long length = getU32(data, t + 4);
    long long start = t + kTrailerLen - length;
    if (length < kMinPackageLen)
        throw PackageError(format("package length L=%lld (trailer at offset %lld) is below the minimum of %lld",
                                  length, t, kMinPackageLen));
    if (start < 0)
        throw PackageError(format("package length L=%lld reaches %s before the start of the file (trailer at "
                                  "offset %lld)", length, count(-start, "byte").c_str(), t));
    long long csize = getU32(data, start), usize = getU32(data, start + 4);
    long long dpos = start + kHeaderLen;
    if (dpos + csize > t)
        throw PackageError(format("directory stream C=%lld at offset %lld runs %s past the trailer at offset %lld",
                                  csize, dpos, count(dpos + csize - t, "byte").c_str(), t));
    std::string text = inflateExact(data.substr(size_t(dpos), size_t(csize)), usize, "directory stream", "U", "C");
    std::vector<std::pair<std::string, Attrs>> parsed;
    try {
        parsed = parseDirectory(text);
    } catch (const PackageError &e) {
        throw PackageError(std::string("directory text: ") + e.what());
    }
    if (parsed.size() > kMaxEntries)
        throw PackageError(format("directory lists %zu entries; the runtime reads at most %zu", parsed.size(),
                                  kMaxEntries));
    Package pkg;
    pkg.fileLen = n;
    pkg.trailer = t;
    pkg.start = start;
    pkg.length = length;
    pkg.csize = csize;
    pkg.usize = usize;
    pkg.text = text;
    long long pos = dpos + csize;
    for (auto &item : parsed) {
        std::string label = "entry " + jsString(item.first);
        DirEntry e;
        e.name = item.first;
        long long numbers[2];
        const char *keys[2] = {"size", "csize"};
        for (int k = 0; k < 2; k++) {
            auto it = std::find_if(item.second.begin(), item.second.end(),
                                   [&](const std::pair<std::string, Value> &a) { return a.first == keys[k]; });
            if (it == item.second.end()) throw PackageError(label + " has no " + keys[k]);
            const Value &v = it->second;
            double d = v.asDouble();
            if (!v.isNumber() || d != std::floor(d) || !(d >= 0 && d <= kMaxFileLen))
                throw PackageError(format("%s: %s is %s, not a whole number from 0 to %lld", label.c_str(), keys[k],
                                          show(v).c_str(), kMaxFileLen));
            numbers[k] = (long long)d;
            item.second.erase(it);
        }
        for (auto it = item.second.begin(); it != item.second.end();) {
            if (it->first == "time") {
                if (!it->second.isNumber())
                    throw PackageError(label + ": time is " + show(it->second) + ", not a number");
                e.hasTime = true;
                e.time = it->second;
                it = item.second.erase(it);
            } else if (it->first == "pos") {
                it = item.second.erase(it);  // the runtime overwrites it
            } else {
                ++it;
            }
        }
        e.size = numbers[0];
        e.csize = numbers[1];
        e.pos = pos;
        e.attrs = item.second;
        pkg.entries.push_back(e);
        pos += e.csize;
    }
    if (checkEnd) {
        for (const DirEntry &e : pkg.entries) checkEntryExtent(pkg, e);
        checkStreamsEnd(pkg);
    }
    return pkg;
}

void checkEntryExtent(const Package &pkg, const DirEntry &e) {
    if (e.pos + e.csize > pkg.trailer)
        throw PackageError(format("entry %s: its stream (offset %lld, csize=%lld) runs %s past the trailer at "
                                  "offset %lld", jsString(e.name).c_str(), e.pos, e.csize,
                                  count(e.pos + e.csize - pkg.trailer, "byte").c_str(), pkg.trailer));
}

void checkStreamsEnd(const Package &pkg) {
    long long end = pkg.streamsEnd();
    if (end != pkg.trailer) {
        long long first = pkg.start + kHeaderLen + pkg.csize;
        throw PackageError(format("entry streams end at offset %lld but the trailer is at offset %lld: the csize "
                                  "values add up to %lld, the space between directory and trailer is %lld bytes",
                                  end, pkg.trailer, end - first, pkg.trailer - first));
    }
}

void checkEntryOrder(const Package &pkg) {
    long long lastIndex = -1;
    const std::string *other = nullptr;
    for (const DirEntry &e : pkg.entries) {
        if (!isArrayIndex(e.name)) {
            if (!other) other = &e.name;
            continue;
        }
        if (other)
            throw PackageError("entry " + jsString(e.name) + " looks like an array index but is listed after " +
                               jsString(*other) + ": engines that enumerate such names first would compute other "
                               "stream positions (list array-index names first, ascending)");
        long long index = std::stoll(e.name);
        if (index < lastIndex)
            throw PackageError(format("entry %s looks like an array index but is listed after '%lld': engines "
                                      "that enumerate such names numerically would compute other stream positions",
                                      jsString(e.name).c_str(), lastIndex));
        lastIndex = index;
    }
}

std::string inflateEntry(const std::string &data, const DirEntry &e) {
    return inflateExact(data.substr(size_t(e.pos), size_t(e.csize)), e.size, "entry " + jsString(e.name), "size",
                        "csize");
}

}  // namespace kx4pack
