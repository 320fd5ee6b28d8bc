/* One request of the HTTP client, on its own thread: the request sent on a
 * kept or new connection, the answer read and parsed with llhttp
 * (Content-Length, chunked, until the close; HEAD, 1xx, 204 and 304
 * without body), redirects followed, all within the request's time. */
#include <stdio.h>
#include <string.h>

#include "http_client.h"

#include <llhttp.h>

namespace kx4net {
namespace httpc {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
    for (char &c : s) c = lower(c);
    return s;
}

// ---- Reading the answer ----

struct Parse {
    llhttp_t parser;
    Response *res = nullptr;
    bool head = false;          // the request was HEAD: no body
    std::string field, value;   // the header being read
    std::vector<std::pair<std::string, std::string>> raw;
    size_t headBytes = 0;
    bool complete = false;
    const char *tooLarge = nullptr;  // what went past its limit
};

Parse &parseOf(llhttp_t *p) { return *static_cast<Parse *>(p->data); }

int countHead(Parse &p, size_t n) {
    p.headBytes += n;
    if (p.headBytes <= kMaxHead) return 0;
    p.tooLarge = "head";
    return -1;
}

int onMessageBegin(llhttp_t *parser) {
    Parse &p = parseOf(parser);
    *p.res = Response();
    p.raw.clear();
    p.field.clear();
    p.value.clear();
    p.headBytes = 0;
    return 0;
}

int onStatus(llhttp_t *parser, const char *at, size_t n) {
    Parse &p = parseOf(parser);
    p.res->statusText.append(at, n);
    return countHead(p, n);
}

int onHeaderField(llhttp_t *parser, const char *at, size_t n) {
    Parse &p = parseOf(parser);
    p.field.append(at, n);
    return countHead(p, n);
}

int onHeaderValue(llhttp_t *parser, const char *at, size_t n) {
    Parse &p = parseOf(parser);
    p.value.append(at, n);
    return countHead(p, n);
}

int onHeaderValueComplete(llhttp_t *parser) {
    Parse &p = parseOf(parser);
    while (!p.value.empty() && (p.value.back() == ' ' || p.value.back() == '\t')) p.value.pop_back();
    p.raw.emplace_back(lowered(p.field), p.value);
    p.field.clear();
    p.value.clear();
    return countHead(p, 4);  // ": " and the line's end
}

// Repeated headers joined: ", " (set-cookie: "\n"), in the order of their
// first appearance.
void joinHeaders(Parse &p) {
    std::vector<std::pair<std::string, std::string>> &out = p.res->headers;
    out.clear();
    for (auto &h : p.raw) {
        bool joined = false;
        for (auto &o : out)
            if (o.first == h.first) {
                o.second += (h.first == "set-cookie" ? "\n" : ", ") + h.second;
                joined = true;
                break;
            }
        if (!joined) out.push_back(h);
    }
}

int onHeadersComplete(llhttp_t *parser) {
    Parse &p = parseOf(parser);
    p.res->status = llhttp_get_status_code(parser);
    joinHeaders(p);
    if (p.res->status >= 100 && p.res->status < 200) return 0;
    if ((parser->flags & F_CONTENT_LENGTH) && parser->content_length > kMaxBody && !p.head) {
        p.tooLarge = "body";
        return -1;
    }
    return p.head ? 1 : 0;  // 1: this answer has no body
}

int onBody(llhttp_t *parser, const char *at, size_t n) {
    Parse &p = parseOf(parser);
    if (p.res->body.size() + n > kMaxBody) {
        p.tooLarge = "body";
        return -1;
    }
    p.res->body.append(at, n);
    return 0;
}

int onMessageComplete(llhttp_t *parser) {
    Parse &p = parseOf(parser);
    // An interim answer (100 Continue, 103 Early Hints): the real one follows.
    if (p.res->status >= 100 && p.res->status < 200 && p.res->status != 101) return 0;
    p.complete = true;
    return HPE_PAUSED;  // stop here: bytes after the answer are nobody's
}

const llhttp_settings_t &parserSettings() {
    static const llhttp_settings_t settings = [] {
        llhttp_settings_t s;
        llhttp_settings_init(&s);
        s.on_message_begin = onMessageBegin;
        s.on_status = onStatus;
        s.on_header_field = onHeaderField;
        s.on_header_value = onHeaderValue;
        s.on_header_value_complete = onHeaderValueComplete;
        s.on_headers_complete = onHeadersComplete;
        s.on_body = onBody;
        s.on_message_complete = onMessageComplete;
        return s;
    }();
    return settings;
}

std::string tooLargeText(const char *what) {
    char text[96];
    if (!strcmp(what, "head")) snprintf(text, sizeof text, "the answer's headers exceed %u bytes", unsigned(kMaxHead));
    else snprintf(text, sizeof text, "the answer's body exceeds %u bytes", unsigned(kMaxBody));
    return text;
}

// Reads the answer to a request sent on c. kIoOk once it is complete
// (*reusable: the connection may carry another request); kIoClosed when
// the connection ended before any byte of it (*anyByte false).
IoResult readAnswer(Conn &c, bool head, ULONGLONG deadline, Response *res, bool *anyByte, bool *reusable,
                    std::string *why) {
    Parse p;
    p.res = res;
    p.head = head;
    llhttp_init(&p.parser, HTTP_RESPONSE, &parserSettings());
    p.parser.data = &p;
    char buffer[16 * 1024];  // on the stack: no heap block per request
    *anyByte = false;
    *reusable = false;
    for (;;) {
        size_t got = 0;
        IoResult r = receiveSome(c, buffer, sizeof buffer, deadline, &got, why);
        if (r == kIoOk) {
            *anyByte = true;
            llhttp_errno_t e = llhttp_execute(&p.parser, buffer, got);
            if (e == HPE_OK) continue;
            if (p.complete && (e == HPE_PAUSED || e == HPE_PAUSED_UPGRADE)) {
                const char *stop = llhttp_get_error_pos(&p.parser);
                bool rest = stop && stop < buffer + got;
                *reusable = e == HPE_PAUSED && !rest && llhttp_should_keep_alive(&p.parser);
                return kIoOk;
            }
            if (p.tooLarge) *why = tooLargeText(p.tooLarge);
            else *why = std::string("malformed answer: ") + (llhttp_get_error_reason(&p.parser) ? llhttp_get_error_reason(&p.parser) : llhttp_errno_name(e));
            return kIoFailed;
        }
        if (r != kIoClosed) return r;
        if (!*anyByte) return kIoClosed;
        // The end of the connection ends a body sent until the close.
        llhttp_finish(&p.parser);
        if (p.complete) return kIoOk;
        *why = "the connection closed before the answer was complete";
        return kIoFailed;
    }
}

// ---- Sending ----

bool idempotent(const std::string &method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
           method == "TRACE";
}

// The headers the client writes itself.
bool ownHeader(const std::string &lowerName) {
    return lowerName == "host" || lowerName == "content-length" || lowerName == "connection" ||
           lowerName == "transfer-encoding" || lowerName == "keep-alive";
}

std::string requestHead(const Url &url, const std::string &method,
                        const std::vector<std::pair<std::string, std::string>> &headers, bool hasBody,
                        size_t bodySize, bool keepAlive) {
    std::string head = method + " " + url.target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    bool agent = false;
    for (const auto &h : headers) {
        std::string name = lowered(h.first);
        if (ownHeader(name)) continue;
        agent = agent || name == "user-agent";
        head += h.first + ": " + h.second + "\r\n";
    }
    if (!agent) head += "User-Agent: kx4\r\n";
    if (hasBody || method == "POST" || method == "PUT" || method == "PATCH")
        head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

enum Fetched { kFetched, kFetchFailed, kFetchTimedOut };

// One request and its answer, on a kept connection when there is one. A
// kept connection that turns out closed before any byte of the answer
// came is replaced by a new one once, for a method that may be repeated.
Fetched fetch(const Url &url, const std::string &method,
              const std::vector<std::pair<std::string, std::string>> &headers, const std::string &body, bool hasBody,
              const Request &rq, ULONGLONG deadline, Response *res, std::string *why) {
    std::string key = connectionKey(url, rq.tls);
    std::string wire = requestHead(url, method, headers, hasBody, body.size(), rq.keepAlive) + body;
    for (int attempt = 0;; attempt++) {
        std::unique_ptr<Conn> c;
        if (rq.keepAlive && attempt == 0) c = takeIdle(key);
        bool reused = c != nullptr;
        if (!c) {
            bool timedOut = false;
            c = openConnection(url, rq.tls, deadline, why, &timedOut);
            if (!c) return timedOut ? kFetchTimedOut : kFetchFailed;
        }
        c->requests++;
        bool anyByte = false, reusable = false;
        IoResult r = sendAll(*c, wire.data(), wire.size(), deadline, why);
        // A server may answer and close before it took the whole body (413):
        // its answer is read even when the sending failed.
        if (r == kIoOk) {
            r = readAnswer(*c, method == "HEAD", deadline, res, &anyByte, &reusable, why);
        } else if (r == kIoClosed) {
            std::string ignored;
            if (readAnswer(*c, method == "HEAD", deadline, res, &anyByte, &reusable, &ignored) == kIoOk) {
                r = kIoOk;
                reusable = false;
            }
        }
        if (r == kIoOk) {
            if (rq.keepAlive && reusable) keepIdle(std::move(c));
            return kFetched;
        }
        if (r == kIoTimedOut) return kFetchTimedOut;
        if (r == kIoClosed && !anyByte) {
            if (reused && idempotent(method)) continue;
            *why = "the connection closed without an answer";
        }
        return kFetchFailed;
    }
}

const std::string *findHeader(const Response &res, const char *name) {
    for (const auto &h : res.headers)
        if (h.first == name) return &h.second;
    return nullptr;
}

void dropHeaders(std::vector<std::pair<std::string, std::string>> *headers, std::initializer_list<const char *> names) {
    for (size_t i = 0; i < headers->size();) {
        std::string name = lowered((*headers)[i].first);
        bool drop = false;
        for (const char *n : names) drop = drop || name == n;
        if (drop) headers->erase(headers->begin() + static_cast<ptrdiff_t>(i));
        else i++;
    }
}

}  // namespace

Job::~Job() {
    if (done) CloseHandle(done);
}

Mailbox::Mailbox() {
    InitializeCriticalSection(&lock);
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

Mailbox::~Mailbox() {
    if (event) CloseHandle(event);
    DeleteCriticalSection(&lock);
}

void runJob(Job &job) {
    const Request &rq = job.request;
    ULONGLONG deadline = (rq.started ? rq.started : GetTickCount64()) + static_cast<ULONGLONG>(rq.timeoutMs);
    Url url;
    std::string why = parseUrl(rq.urlText, &url);
    if (!why.empty()) {
        job.error = why;
        return;
    }
    std::string method = rq.method;
    std::string body = rq.body;
    bool hasBody = rq.hasBody;
    std::vector<std::pair<std::string, std::string>> headers = rq.headers;
    for (int redirects = 0;; redirects++) {
        Response res;
        why.clear();
        Fetched f = fetch(url, method, headers, body, hasBody, rq, deadline, &res, &why);
        if (f != kFetched) {
            if (f == kFetchTimedOut) why = "timed out after " + std::to_string(rq.timeoutMs) + " ms";
            if (redirects) why += " (at " + formatUrl(url) + ")";
            job.error = why;
            return;
        }
        int s = res.status;
        const std::string *location = findHeader(res, "location");
        if (rq.maxRedirects > 0 && location && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308)) {
            if (redirects >= rq.maxRedirects) {
                job.error = "too many redirects (" + std::to_string(rq.maxRedirects) + ")";
                return;
            }
            Url next;
            why = resolveUrl(url, *location, &next);
            if (!why.empty()) {
                job.error = "cannot follow the redirect to '" + location->substr(0, 200) + "': " + why;
                return;
            }
            if ((s == 303 && method != "HEAD") || ((s == 301 || s == 302) && method == "POST")) {
                method = "GET";
                body.clear();
                hasBody = false;
                dropHeaders(&headers, {"content-type", "content-encoding", "content-language", "content-location"});
            }
            // Credentials meant for one server do not go to another.
            if (!sameOrigin(url, next)) dropHeaders(&headers, {"authorization", "cookie", "proxy-authorization"});
            url = next;
            continue;
        }
        res.url = formatUrl(url);
        job.response = std::move(res);
        return;
    }
}

}  // namespace httpc
}  // namespace kx4net
