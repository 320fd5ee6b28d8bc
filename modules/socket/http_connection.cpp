/* Reading requests on the I/O thread: llhttp's callbacks, the limits
 * (maxHeaderSize 431, maxBodySize 413, Expect 100/417, parse errors 400)
 * and the fixed answers the server gives without the script. */
#include <stdio.h>
#include <string.h>

#include "http_server.h"

namespace kx4net {
namespace http {

namespace {

// Requests of one connection that may wait for their answers at once
// (pipelining): past it the connection's bytes wait unread, so a client
// that pipelines without reading costs a bounded amount.
const uint32_t kMaxWaiting = 32;

Connection *connOf(llhttp_t *p) { return static_cast<Connection *>(p->data); }

// Refuses the request: the parse ends with an error, answered `status`.
int refuse(Connection *c, int status) {
    c->fail = status;
    return -1;
}

bool overHead(Connection *c, size_t more) {
    c->headBytes += more;
    return c->headBytes > static_cast<size_t>(c->server->limits.maxHeaderSize);
}

int onMessageBegin(llhttp_t *p) {
    Connection *c = connOf(p);
    delete c->req;
    c->req = new Request();
    c->req->connId = c->id;
    memcpy(c->req->address, c->address, sizeof c->address);
    c->req->port = c->port;
    c->headBytes = 0;
    c->lastWasValue = false;
    // A new connection's first request is timed from the accept: a client
    // that waits before its first byte gains nothing by it.
    c->started = c->state == kFresh ? c->accepted : nowMs();
    c->state = kHead;
    int32_t headers = c->server->limits.headersTimeout, whole = c->server->limits.requestTimeout;
    c->deadline = c->started + (headers > 0 && (whole <= 0 || headers < whole) ? headers : whole > 0 ? whole : 0);
    if (headers <= 0 && whole <= 0) c->deadline = 0;
    return 0;
}

int onUrl(llhttp_t *p, const char *at, size_t length) {
    Connection *c = connOf(p);
    if (overHead(c, length)) return refuse(c, 431);
    c->req->url.append(at, length);
    return 0;
}

int onHeaderField(llhttp_t *p, const char *at, size_t length) {
    Connection *c = connOf(p);
    if (overHead(c, length + 4)) return refuse(c, 431);
    std::vector<std::string> &h = c->req->headers;
    if (h.empty() || c->lastWasValue) {
        h.emplace_back();
        h.emplace_back();
    }
    std::string &name = h[h.size() - 2];
    for (size_t i = 0; i < length; i++) {
        char ch = at[i];
        name += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
    }
    c->lastWasValue = false;
    return 0;
}

// llhttp takes white space between a field name and its colon for most
// names; HTTP/1.1 says such a request must be refused, since a proxy in
// front may read the field otherwise than we do.
int onHeaderFieldComplete(llhttp_t *p) {
    Connection *c = connOf(p);
    const std::vector<std::string> &h = c->req->headers;
    if (h.size() < 2) return 0;
    const std::string &name = h[h.size() - 2];
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) return refuse(c, 400);
    return 0;
}

int onHeaderValue(llhttp_t *p, const char *at, size_t length) {
    Connection *c = connOf(p);
    if (overHead(c, length)) return refuse(c, 431);
    std::vector<std::string> &h = c->req->headers;
    if (h.empty()) return refuse(c, 400);
    h.back().append(at, length);
    c->lastWasValue = true;
    return 0;
}

const std::string *headerOf(const Request *r, const char *name) {
    for (size_t i = 0; i + 1 < r->headers.size(); i += 2)
        if (r->headers[i] == name) return &r->headers[i + 1];
    return nullptr;
}

bool equalsNoCase(const std::string &a, const char *b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (x != b[i]) return false;
    }
    return true;
}

int onHeadersComplete(llhttp_t *p) {
    Connection *c = connOf(p);
    Request *r = c->req;
    const Limits &limits = c->server->limits;
    r->method = llhttp_method_name(static_cast<llhttp_method_t>(p->method));
    r->versionMinor = p->http_major == 1 && p->http_minor == 0 ? 0 : 1;
    r->keepAlive = llhttp_should_keep_alive(p) != 0;
    r->head = p->method == HTTP_HEAD;
    if ((p->flags & F_CONTENT_LENGTH) && p->content_length > static_cast<uint64_t>(limits.maxBodySize))
        return refuse(c, 413);
    if (const std::string *expect = headerOf(r, "expect")) {
        if (!equalsNoCase(*expect, "100-continue")) return refuse(c, 417);
        if (r->versionMinor == 1) {
            // Only when no answer is owed before it: a 100 between the
            // bytes of an earlier answer would break that answer.
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            EnterCriticalSection(&c->server->lock);
            if (c->seqHead == c->seqNext && c->out.size() == c->outOff) {
                c->out.append(kContinue, sizeof kContinue - 1);
                if (!flushLocked(c)) c->broken = true;
            }
            LeaveCriticalSection(&c->server->lock);
        }
    }
    c->state = kBody;
    if (limits.requestTimeout > 0) c->deadline = c->started + limits.requestTimeout;
    else c->deadline = 0;
    return 0;
}

int onBody(llhttp_t *p, const char *at, size_t length) {
    Connection *c = connOf(p);
    if (c->req->body.size() + length > static_cast<size_t>(c->server->limits.maxBodySize)) return refuse(c, 413);
    c->req->body.append(at, length);
    return 0;
}

// Repeated headers joined: ", " (set-cookie: "\n"), in their first place.
void joinRepeated(Request *r) {
    std::vector<std::string> &h = r->headers;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        for (size_t j = i + 2; j + 1 < h.size();) {
            if (h[j] == h[i]) {
                h[i + 1] += h[i] == "set-cookie" ? "\n" : ", ";
                h[i + 1] += h[j + 1];
                h.erase(h.begin() + static_cast<ptrdiff_t>(j), h.begin() + static_cast<ptrdiff_t>(j) + 2);
            } else {
                j += 2;
            }
        }
    }
}

int onMessageComplete(llhttp_t *p) {
    Connection *c = connOf(p);
    Server *s = c->server;
    Request *r = c->req;
    c->req = nullptr;
    joinRepeated(r);
    c->requests++;
    // No upgrades (WebSocket and the like): such a request is answered,
    // and its connection closed.
    bool last = !r->keepAlive || p->upgrade || (s->limits.maxRequestsPerSocket > 0 &&
                                  c->requests >= static_cast<uint32_t>(s->limits.maxRequestsPerSocket));
    r->keepAlive = !last;  // what the script face answers with
    EnterCriticalSection(&s->lock);
    r->seq = c->seqNext++;
    bool full = c->seqNext - c->seqHead >= kMaxWaiting;
    if (full && !last) c->paused = true;
    LeaveCriticalSection(&s->lock);
    queueRequest(s, r);
    c->state = kWaiting;
    c->deadline = 0;
    if (last) {
        c->readDone = true;
        return HPE_PAUSED;
    }
    return full ? HPE_PAUSED : 0;
}

llhttp_settings_t makeSettings() {
    llhttp_settings_t s;
    llhttp_settings_init(&s);
    s.on_message_begin = onMessageBegin;
    s.on_url = onUrl;
    s.on_header_field = onHeaderField;
    s.on_header_field_complete = onHeaderFieldComplete;
    s.on_header_value = onHeaderValue;
    s.on_headers_complete = onHeadersComplete;
    s.on_body = onBody;
    s.on_message_complete = onMessageComplete;
    return s;
}

// Runs the parser over data; keeps what follows a pause.
int execute(Connection *c, const char *data, size_t size) {
    llhttp_errno_t e = llhttp_execute(&c->parser, data, size);
    if (e == HPE_OK) return 0;
    if (e == HPE_PAUSED) {
        const char *pos = llhttp_get_error_pos(&c->parser);
        llhttp_resume(&c->parser);
        if (!c->readDone && pos && pos < data + size) c->unparsed.assign(pos, data + size - pos);
        return 0;
    }
    if (e == HPE_PAUSED_UPGRADE) {  // no upgrades: the connection ends after the answer
        c->readDone = true;
        return 0;
    }
    answerFixed(c, c->fail ? c->fail : 400);
    return 0;
}

}  // namespace

const llhttp_settings_t *parserSettings() {
    static const llhttp_settings_t settings = makeSettings();
    return &settings;
}

void initParser(Connection *c) {
    llhttp_init(&c->parser, HTTP_REQUEST, parserSettings());
    c->parser.data = c;
}

int parseInput(Connection *c, const char *data, size_t size) {
    if (c->readDone || c->state == kClosing || c->state == kLingering) return 0;
    if (c->paused) {
        c->unparsed.append(data, size);
        return 0;
    }
    return execute(c, data, size);
}

int resumeParse(Connection *c) {
    std::string data;
    data.swap(c->unparsed);
    if (data.empty() || c->readDone) return 0;
    return execute(c, data.data(), data.size());
}

const char *statusText(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

// What onClientError is told of a fixed answer.
static const char *fixedReason(int status) {
    switch (status) {
    case 400: return "bad request";
    case 408: return "timeout";
    case 413: return "body too large";
    case 417: return "expectation failed";
    case 431: return "header too large";
    case 503: return "busy";
    default: return "refused";
    }
}

void answerFixed(Connection *c, int status) {
    reportClientError(c, status, fixedReason(status));
    char text[256];
    const char *reason = statusText(status);
    int bodyLength = snprintf(text, sizeof text, "%d %s\n", status, reason);
    char head[256];
    int headLength = snprintf(head, sizeof head,
                              "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                              "Connection: close\r\n\r\n",
                              status, reason, bodyLength);
    std::string answer(head, static_cast<size_t>(headLength));
    answer.append(text, static_cast<size_t>(bodyLength));
    delete c->req;
    c->req = nullptr;
    c->readDone = true;
    c->unparsed.clear();
    c->state = kClosing;
    // A client that never reads its answer is dropped after this.
    c->deadline = nowMs() + 10000;
    Server *s = c->server;
    EnterCriticalSection(&s->lock);
    uint32_t seq = c->seqNext++;
    appendAnswer(c, seq, answer.data(), answer.size(), true, true);
    if (c->out.size() > c->outOff && !flushLocked(c)) c->broken = true;
    LeaveCriticalSection(&s->lock);
}

}  // namespace http
}  // namespace kx4net
