/* The HTTP client of the `http` object (http.request, http.requestSync):
 * what its files share. A request is a job that runs on a thread of its
 * own and holds no part of the script heap: it takes the URL, the method,
 * the headers and the body as plain bytes, and gives back the answer (or
 * the reason there is none) as plain bytes; only the natives of
 * http_client_module.cpp touch script values. */
#ifndef KX4NET_HTTP_CLIENT_H
#define KX4NET_HTTP_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "socket.h"  // first: it brings windows.h before OpenSSL

namespace kx4net {
namespace httpc {

// The largest body a response may have: as much as Socket.recv gives at
// once, more than a script string can hold in the 32 MiB heap when its
// bytes are high (each takes two bytes there).
const size_t kMaxBody = 0x2000000;
// The largest status line and headers of a response.
const size_t kMaxHead = 256 * 1024;

// ---- URLs (http_client_url.cpp) ------------------------------------------------

struct Url {
    bool secure = false;   // https
    std::string host;      // lower case; a name or a dotted IPv4 address
    int port = 0;
    std::string target;    // path and query, as sent: "/a/b?x=1" (never empty)
};

// Parses an absolute http or https URL. Empty on success, else the reason.
std::string parseUrl(const std::string &text, Url *url);
// Resolves `ref` (a Location header's value) against `base`. Empty on
// success, else the reason.
std::string resolveUrl(const Url &base, const std::string &ref, Url *out);
// The URL as text: "http://host[:port]/target" (the port only when it is
// not the scheme's own).
std::string formatUrl(const Url &url);
// "host" or "host:port" as the Host header gives it.
std::string hostHeader(const Url &url);
// Scheme, host and port alike.
bool sameOrigin(const Url &a, const Url &b);

// ---- Connections (http_client_conn.cpp) --------------------------------------

// What a TLS connection checks of the server; part of a pooled
// connection's key, so that a connection made under one rule never serves
// a request under another.
struct TlsRule {
    int minVersion = 0;       // TLS1_2_VERSION...
    bool verify = true;       // check the chain (unless `fingerprint`)
    std::string trust;        // "system" or a PEM file's path
    std::string fingerprint;  // 64 lower-case hex digits, or empty
};

// One connection: a non-blocking socket and, for https, its TLS session.
struct Conn {
    SOCKET sock = INVALID_SOCKET;
    SSL *ssl = nullptr;
    std::string key;           // the pool's key: scheme, host, port, TLS rule
    ULONGLONG idleSince = 0;   // GetTickCount64 when it went back to the pool
    int requests = 0;          // requests it carried
    ~Conn();
};

// The outcome of an I/O step.
enum IoResult { kIoOk = 0, kIoClosed, kIoTimedOut, kIoFailed };

// The pool's key of a connection to `url` under `rule`.
std::string connectionKey(const Url &url, const TlsRule &rule);
// Connects (and for https shakes hands and checks the server) before the
// deadline (GetTickCount64). Null and the reason when it cannot.
std::unique_ptr<Conn> openConnection(const Url &url, const TlsRule &rule, ULONGLONG deadline,
                                     std::string *why, bool *timedOut);
// Sends all of data before the deadline.
IoResult sendAll(Conn &c, const char *data, size_t size, ULONGLONG deadline, std::string *why);
// Reads what has arrived (waiting for something before the deadline):
// kIoOk with *got > 0, kIoClosed at the peer's end.
IoResult receiveSome(Conn &c, char *buffer, size_t size, ULONGLONG deadline, size_t *got, std::string *why);

// An idle connection of that key that still looks open, or null.
std::unique_ptr<Conn> takeIdle(const std::string &key);
// Keeps a connection for reuse (the pool closes the oldest beyond its
// bounds, and those idle past their time).
void keepIdle(std::unique_ptr<Conn> c);
// The pool's bounds.
const int kPoolPerKey = 6;
const int kPoolTotal = 32;
const ULONGLONG kPoolIdleMs = 30000;

// ---- The job (http_client_job.cpp) -------------------------------------------

// What the script asked for, checked and converted.
struct Request {
    std::string urlText;   // as the script gave it (for messages)
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;  // as given, in order
    std::string body;
    bool hasBody = false;
    int timeoutMs = 30000;
    ULONGLONG started = 0;  // GetTickCount64 of the call (0: when the job starts)
    int maxRedirects = 5;
    TlsRule tls;
    bool keepAlive = true;
};

struct Response {
    int status = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, repeats joined
    std::string body;
    std::string url;
};

struct Mailbox;

struct Job {
    uint32_t id = 0;
    Request request;
    Response response;
    std::string error;           // empty: `response` holds the answer
    HANDLE done = nullptr;       // manual-reset, set once the job ended
    std::shared_ptr<Mailbox> mailbox;  // the promise form's thread, or null
    ~Job();
};

// Runs the request (look-up, connection, TLS, redirects, reading) and
// fills the response or the error. On the job's own thread.
void runJob(Job &job);

// What the promise form's thread learns of its jobs: the ids that ended,
// and an auto-reset event its event loop watches.
struct Mailbox {
    CRITICAL_SECTION lock;
    HANDLE event = nullptr;
    std::vector<uint32_t> ended;
    int pending = 0;       // jobs started and not taken (thread of the natives only)
    bool watched = false;  // the loop watches `event` (thread of the natives only)
    Mailbox();
    ~Mailbox();
};

}  // namespace httpc

// Defines http.request and http.requestSync (the global `http` made when
// it is not there yet); from initModule, after Socket.
bool defineHttpClient(JSContext *cx);

}  // namespace kx4net

#endif
