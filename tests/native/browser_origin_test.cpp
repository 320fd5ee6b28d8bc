// The kx4Call bridge's origin rule: which documents may evaluate script,
// given the url of the "Web" component that shows them.
#include <string>

#include "../../modules/widget/browser_origin.h"
#include "check.h"

using widget::sameOrigin;

struct Case {
    const char16_t *document;
    const char16_t *own;
    bool allowed;
};

static void pairs() {
    const Case cases[] = {
        // The same page, another page of the same server, query and fragment.
        {u"http://127.0.0.1:8080/index.html", u"http://127.0.0.1:8080/index.html", true},
        {u"http://127.0.0.1:8080/other/page.html?x=1#top", u"http://127.0.0.1:8080/", true},
        {u"http://localhost:8080", u"http://localhost:8080/a", true},
        {u"https://ups.example/status", u"https://ups.example/", true},
        // Scheme and host without regard to case.
        {u"HTTP://LocalHost:8080/", u"http://localhost:8080/", true},
        {u"http://UPS.Example/", u"http://ups.example/", true},
        // Default ports filled in, leading zeros read as a number.
        {u"http://ups.example:80/", u"http://ups.example/", true},
        {u"https://ups.example/", u"https://ups.example:443/", true},
        {u"http://ups.example:0080/", u"http://ups.example/", true},
        {u"http://ups.example:/", u"http://ups.example/", true},
        // Another port, scheme or host.
        {u"http://127.0.0.1:8081/", u"http://127.0.0.1:8080/", false},
        {u"http://ups.example:443/", u"https://ups.example/", false},
        {u"https://127.0.0.1:8080/", u"http://127.0.0.1:8080/", false},
        {u"http://evil.example/", u"http://ups.example/", false},
        {u"http://ups.example.evil.example/", u"http://ups.example/", false},
        {u"http://ups.example./", u"http://ups.example/", false},
        {u"http://127.0.0.2:8080/", u"http://127.0.0.1:8080/", false},
        // User-info is not the host, in either URL.
        {u"http://ups.example@evil.example/", u"http://ups.example/", false},
        {u"http://ups.example:80@evil.example/", u"http://ups.example/", false},
        {u"http://user:pw@ups.example/", u"http://ups.example/", true},
        {u"http://a@b@evil.example/", u"http://b/", false},
        {u"http://evil.example/@ups.example", u"http://ups.example/", false},
        // A backslash ends the authority as a slash does.
        {u"http://evil.example\\@ups.example/", u"http://ups.example/", false},
        {u"http://ups.example\\page", u"http://ups.example/", true},
        // file: matches file: only.
        {u"file:///C:/kx4/web/index.html", u"file:///C:/kx4/web/start.html", true},
        {u"FILE:///c:/other.html", u"file:///C:/kx4/web/index.html", true},
        {u"http://127.0.0.1/", u"file:///C:/kx4/web/index.html", false},
        {u"file:///C:/kx4/web/index.html", u"http://127.0.0.1/", false},
        // No origin at all: about:, data:, javascript:, empty, relative.
        {u"about:blank", u"about:blank", false},
        {u"about:blank", u"http://127.0.0.1/", false},
        {u"http://127.0.0.1/", u"about:blank", false},
        {u"javascript:1", u"http://127.0.0.1/", false},
        {u"data:text/html,x", u"http://127.0.0.1/", false},
        {u"", u"http://127.0.0.1/", false},
        {u"http://127.0.0.1/", u"", false},
        {u"/index.html", u"http://127.0.0.1/", false},
        {u"127.0.0.1:8080/", u"127.0.0.1:8080/", false},
        {u"http:127.0.0.1/", u"http://127.0.0.1/", false},
        // What cannot be read for sure matches nothing.
        {u"http://ups.example:8o/", u"http://ups.example:8o/", false},
        {u"http://ups.example:65536/", u"http://ups.example:65536/", false},
        {u"http://ups.example:99999999999999999999/", u"http://ups.example:99999999999999999999/", false},
        {u"http://%75ps.example/", u"http://ups.example/", false},
        {u"http:///path", u"http:///path", false},
        {u"http://:8080/", u"http://:8080/", false},
        // IPv6 literals: the brackets hold the colons.
        {u"http://[::1]:8080/", u"http://[::1]:8080/x", true},
        {u"http://[::1]/", u"http://[::1]:80/", true},
        {u"http://[::1]:8080/", u"http://[::2]:8080/", false},
        {u"http://[::1/", u"http://[::1/", false},
        // Schemes without a known default port compare the ports as given.
        {u"res://kx4.exe/page.htm", u"res://kx4.exe/other.htm", true},
        {u"res://kx4.exe:1/page.htm", u"res://kx4.exe/page.htm", false},
    };
    for (const Case &c : cases) {
        bool got = sameOrigin(c.document, c.own);
        std::string d(c.document, c.document + std::char_traits<char16_t>::length(c.document));
        std::string o(c.own, c.own + std::char_traits<char16_t>::length(c.own));
        CHECK_MSG(got == c.allowed, "document \"%s\", own url \"%s\": %s, expected %s", d.c_str(), o.c_str(),
                  got ? "allowed" : "refused", c.allowed ? "allowed" : "refused");
    }
}

// Missing URLs never match; characters beyond ASCII are compared whole.
static void edges() {
    CHECK(!sameOrigin(nullptr, u"http://127.0.0.1/"));
    CHECK(!sameOrigin(u"http://127.0.0.1/", nullptr));
    CHECK(!sameOrigin(nullptr, nullptr));
    CHECK(sameOrigin(u"http://b\u00FCcher.example/", u"http://B\u00FCCHER.example/"));
    CHECK(!sameOrigin(u"http://b\u00FCcher.example/", u"http://b\u00DCcher.example/"));
    // U+0130 and U+212A do not fold to ASCII letters.
    CHECK(!sameOrigin(u"http://\u0130.example/", u"http://i.example/"));
    CHECK(!sameOrigin(u"http://\u212A.example/", u"http://k.example/"));
}

int main() {
    pairs();
    edges();
    return checkResult("browser_origin_test");
}
