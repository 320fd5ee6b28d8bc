// The origin rule of the kx4Call bridge (see browser_origin.h).
#include "browser_origin.h"

#include <stddef.h>

namespace widget {

namespace {

struct Span {
    const char16_t *p = nullptr;
    size_t n = 0;
};

struct Origin {
    Span scheme, host;
    long port = -1;  // -1: none given and no default
    bool file = false;
};

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? (char16_t)(c + (u'a' - u'A')) : c; }

bool equalFolded(Span a, Span b) {
    if (a.n != b.n) return false;
    for (size_t i = 0; i < a.n; ++i)
        if (lower(a.p[i]) != lower(b.p[i])) return false;
    return true;
}

bool equalsWord(Span s, const char *word) {
    size_t i = 0;
    for (; i < s.n; ++i)
        if (!word[i] || lower(s.p[i]) != (char16_t)word[i]) return false;
    return word[i] == 0;
}

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// The browser reads a backslash as a slash in web URLs; so does this rule.
bool isSlash(char16_t c) { return c == u'/' || c == u'\\'; }
bool endsAuthority(char16_t c) { return c == 0 || isSlash(c) || c == u'?' || c == u'#'; }

long defaultPort(Span scheme) {
    if (equalsWord(scheme, "http") || equalsWord(scheme, "ws")) return 80;
    if (equalsWord(scheme, "https") || equalsWord(scheme, "wss")) return 443;
    if (equalsWord(scheme, "ftp")) return 21;
    return -1;
}

// Fills `o`; false for a URL that has no origin or cannot be read for sure.
bool parseOrigin(const char16_t *url, Origin *o) {
    if (!url || !isLetter(url[0])) return false;
    size_t i = 1;
    while (isLetter(url[i]) || isDigit(url[i]) || url[i] == u'+' || url[i] == u'-' || url[i] == u'.') ++i;
    if (url[i] != u':' || i > 32) return false;
    o->scheme = {url, i};
    if (equalsWord(o->scheme, "file")) {
        o->file = true;
        return true;
    }
    ++i;
    if (!isSlash(url[i]) || !isSlash(url[i + 1])) return false;  // about:, data:, javascript:
    i += 2;
    size_t start = i, end = i;
    while (!endsAuthority(url[end])) ++end;
    // User-info ends at the authority's last '@'.
    for (size_t k = start; k < end; ++k)
        if (url[k] == u'@') start = k + 1;
    size_t hostEnd = start;
    if (url[start] == u'[') {
        while (hostEnd < end && url[hostEnd] != u']') ++hostEnd;
        if (hostEnd == end) return false;
        ++hostEnd;
    } else {
        while (hostEnd < end && url[hostEnd] != u':') ++hostEnd;
    }
    o->host = {url + start, hostEnd - start};
    if (o->host.n == 0) return false;
    for (size_t k = 0; k < o->host.n; ++k)
        if (o->host.p[k] == u'%') return false;  // an escaped host could spell anything
    o->port = defaultPort(o->scheme);
    if (hostEnd < end) {
        if (url[hostEnd] != u':') return false;
        size_t k = hostEnd + 1;
        if (k < end) {
            long port = 0;
            for (; k < end; ++k) {
                if (!isDigit(url[k])) return false;
                port = port * 10 + (url[k] - u'0');
                if (port > 65535) return false;
            }
            o->port = port;
        }
    }
    return true;
}

}  // namespace

bool sameOrigin(const char16_t *documentUrl, const char16_t *ownUrl) {
    Origin doc, own;
    if (!parseOrigin(documentUrl, &doc) || !parseOrigin(ownUrl, &own)) return false;
    if (doc.file || own.file) return doc.file && own.file;
    return equalFolded(doc.scheme, own.scheme) && equalFolded(doc.host, own.host) && doc.port == own.port;
}

}  // namespace widget
