/* URLs of the HTTP client: absolute http and https URLs as scripts give
 * them, and the Location of a redirect resolved against the URL that
 * answered it (RFC 3986, section 5). No user names, no IPv6 addresses (the
 * sockets are IPv4), no international names. */
#include <stdio.h>
#include <string.h>

#include "http_client.h"

namespace kx4net {
namespace httpc {

namespace {

// Only ASCII letters count, so bytes past 127 never pass as letters in schemes or hosts.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips spaces, tabs, CR and LF from both ends only; an inner space stays and is later
// percent-encoded.
std::string trimmed(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) e--;
    return s.substr(b, e - b);
}

// The scheme of an absolute reference ("http" of "http://..."), lower
// case; empty when `s` has none.
std::string schemeOf(const std::string &s) {
    // A reference that starts with '/', '?' or '.' never has a scheme, so it resolves as relative.
    // Note that "localhost:8080" yields the scheme "localhost".
    if (s.empty() || !isAlpha(s[0])) return std::string();
    for (size_t i = 1; i < s.size(); i++) {
        char c = s[i];
        if (c == ':') {
            std::string scheme = s.substr(0, i);
            for (char &ch : scheme) ch = lower(ch);
            return scheme;
        }
        // Any character outside the scheme set before the colon, such as the '/' in "a/b:c", means
        // no scheme.
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') break;
    }
    return std::string();
}

// Path and query as sent: spaces, quotes, angle brackets and bytes past
// 127 percent-encoded (a `%` stays as it is); control characters refused.
bool encodeTarget(const std::string &s, std::string *out, std::string *why) {
    // Each encoded byte becomes '%' and two upper-case hex digits, the high nibble first: byte
    // 0xC3 gives "%C3", a space gives "%20".
    static const char hex[] = "0123456789ABCDEF";
    out->clear();
    for (unsigned char c : s) {
        // Tab, CR and LF are refused here as well, so inner line breaks can never reach the
        // request line.
        if (c < 0x20 || c == 0x7f) {
            *why = "bad URL: it holds a control character";
            return false;
        }
        if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c >= 0x80) {
            out->push_back('%');
            out->push_back(hex[c >> 4]);
            out->push_back(hex[c & 15]);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    return true;
}

// RFC 3986 5.2.4: "/a/b/../c/./d" -> "/a/c/d".
std::string removeDotSegments(const std::string &path) {
    // Each '/' starts a segment. A ".." pops the last one, and at the root there is nothing to
    // pop, so "/.." gives "/".
    std::vector<std::string> out;
    size_t i = 0;
    bool trailing = false;
    while (i < path.size()) {
        size_t j = path.find('/', i + 1);
        if (j == std::string::npos) j = path.size();
        // The path must start with '/', which setTarget guarantees. Without it, the first
        // character would be skipped as if it were the slash.
        std::string seg = path.substr(i + 1, j - i - 1);  // after the '/'
        trailing = false;
        if (seg == ".") {
            trailing = true;
        } else if (seg == "..") {
            if (!out.empty()) out.pop_back();
            trailing = true;
        } else {
            out.push_back(seg);
        }
        i = j;
    }
    std::string r;
    for (const std::string &seg : out) r += "/" + seg;
    // A final "." or ".." keeps the trailing slash: "/a/b/.." gives "/a/". An emptied path becomes
    // "/".
    if (trailing || r.empty()) r += "/";
    return r;
}

// Splits "path?query" into its path (dot segments removed) and query, and
// encodes them into url->target.
bool setTarget(const std::string &pathAndQuery, Url *url, std::string *why) {
    size_t q = pathAndQuery.find('?');
    std::string path = q == std::string::npos ? pathAndQuery : pathAndQuery.substr(0, q);
    // The query keeps its '?' and is not touched by dot removal.
    std::string query = q == std::string::npos ? std::string() : pathAndQuery.substr(q);
    if (path.empty() || path[0] != '/') path = "/" + path;
    return encodeTarget(removeDotSegments(path) + query, &url->target, why);
}

bool validHost(const std::string &h) {
    // Names are capped at 253 characters and may hold only ASCII letters, digits, '-', '.' and
    // '_'.
    if (h.empty() || h.size() > 253) return false;
    for (char c : h)
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

}  // namespace

std::string parseUrl(const std::string &given, Url *url) {
    std::string text = trimmed(given);
    std::string scheme = schemeOf(text);
    // Returns an empty string on success and a message otherwise; *url is written only on success.
    if (scheme.empty()) return "bad URL: it has no scheme (give http://... or https://...)";
    if (scheme != "http" && scheme != "https") return "bad URL: the scheme is not http or https";
    size_t at = scheme.size() + 1;
    if (text.compare(at, 2, "//") != 0) return "bad URL: no // after the scheme";
    at += 2;
    // The authority runs up to the first '/', '?' or '#'.
    size_t end = text.find_first_of("/?#", at);
    if (end == std::string::npos) end = text.size();
    std::string authority = text.substr(at, end - at);
    if (authority.find('@') != std::string::npos) return "bad URL: user names and passwords in URLs are not supported";
    if (!authority.empty() && authority[0] == '[') return "bad URL: IPv6 addresses are not supported";
    Url u;
    u.secure = scheme == "https";
    u.port = u.secure ? 443 : 80;
    size_t colon = authority.rfind(':');
    std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    // A trailing colon with no digits, as in "h:", keeps the default port.
    if (colon != std::string::npos && colon + 1 < authority.size()) {
        std::string digits = authority.substr(colon + 1);
        long port = 0;
        for (char c : digits) {
            // Checking before each multiply stops a long digit string from overflowing. With
            // "99999999", the value reaches 999999 and the next digit is refused.
            if (!isDigit(c) || port > 65535) return "bad URL: the port is not a number from 1 to 65535";
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return "bad URL: the port is not a number from 1 to 65535";
        u.port = static_cast<int>(port);
    }
    for (char &c : host) c = lower(c);
    if (host.empty()) return "bad URL: no host";
    if (!validHost(host)) return "bad URL: bad host name '" + host + "'";
    u.host = host;
    // The fragment is never sent, so it is cut from the target.
    size_t hash = text.find('#', end);
    std::string rest = text.substr(end, (hash == std::string::npos ? text.size() : hash) - end);
    std::string why;
    if (!setTarget(rest, &u, &why)) return why;
    *url = u;
    return std::string();
}

std::string resolveUrl(const Url &base, const std::string &given, Url *out) {
    std::string ref = trimmed(given);
    size_t hash = ref.find('#');
    if (hash != std::string::npos) ref.resize(hash);
    if (!schemeOf(ref).empty()) return parseUrl(ref, out);
    // A network-path reference such as "//cdn/x" keeps the scheme of the URL that answered.
    if (ref.compare(0, 2, "//") == 0) return parseUrl((base.secure ? "https:" : "http:") + ref, out);
    Url u = base;
    std::string why;
    size_t q = base.target.find('?');
    std::string basePath = q == std::string::npos ? base.target : base.target.substr(0, q);
    std::string target;
    // An empty reference keeps the base target, query included. A "?q" reference keeps the base
    // path and replaces the query.
    if (ref.empty()) target = base.target;
    else if (ref[0] == '/') target = ref;
    else if (ref[0] == '?') target = basePath + ref;
    else target = basePath.substr(0, basePath.rfind('/') + 1) + ref;
    // The base target is encoded again here. Since '%' stays as it is, "%20" is not encoded twice.
    if (!setTarget(target, &u, &why)) return why;
    *out = u;
    return std::string();
}

std::string hostHeader(const Url &url) {
    // The default port of the scheme is left out: https on 443 gives "ex.com", and port 8080 gives
    // "ex.com:8080".
    if (url.port == (url.secure ? 443 : 80)) return url.host;
    return url.host + ":" + std::to_string(url.port);
}

std::string formatUrl(const Url &url) { return (url.secure ? "https://" : "http://") + hostHeader(url) + url.target; }

// Hosts are lower-cased by parseUrl, so "EX.com" and "ex.com" are the same origin. A different
// port or scheme is not.
bool sameOrigin(const Url &a, const Url &b) { return a.secure == b.secure && a.host == b.host && a.port == b.port; }

}  // namespace httpc
}  // namespace kx4net
