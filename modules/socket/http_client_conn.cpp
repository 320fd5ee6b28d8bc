/* Connections of the HTTP client: look-up, TCP connect, the TLS session
 * and what it checks of the server, reads and writes against the
 * request's deadline, and the pool of idle kept-alive connections. All on
 * the job's thread, none with the script heap. */
#include <stdio.h>
#include <string.h>

#include <process.h>

#include <mutex>

#include "http_client.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tls_trust.h"

namespace kx4net {
namespace httpc {

namespace {

// What a wait for a socket gave.
enum WaitResult { kReady, kTimedOut, kWaitFailed };

// Waits until s can be read (or written), its connect failed, or the
// deadline passed.
WaitResult waitSocket(SOCKET s, bool forWrite, ULONGLONG deadline) {
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return kTimedOut;
        ULONGLONG left = deadline - now;
        if (left > 1000) left = 1000;  // select's time is an int of ms: keep it small
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval tv;
        tv.tv_sec = static_cast<long>(left / 1000);
        tv.tv_usec = static_cast<long>((left % 1000) * 1000);
        int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
        if (n == SOCKET_ERROR) return kWaitFailed;
        if (n > 0) return kReady;
    }
}

std::string socketError(const char *what, int code) {
    char text[96];
    snprintf(text, sizeof text, "%s (socket error %d)", what, code);
    return text;
}

// The reason of a failed TLS call, as tlsErrorText gives it.
std::string tlsFailure(const char *what, int sslError) {
    char text[256] = "";
    tlsErrorText(sslError, text, sizeof text);
    return std::string(what) + ": " + text;
}

bool isDotted(const std::string &host) { return isDottedAddress(host.c_str()); }

// One TLS call on c, repeated while it wants the socket, until the
// deadline. The call's result and SSL_get_error of the last try.
template <typename Call>
int tlsStep(Conn &c, ULONGLONG deadline, int *sslError, bool *timedOut, Call call) {
    for (;;) {
        ERR_clear_error();
        int r = call(c.ssl);
        int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(c.ssl, r);
        *sslError = e;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return r;
        WaitResult w = waitSocket(c.sock, e == SSL_ERROR_WANT_WRITE, deadline);
        if (w != kReady) {
            *timedOut = w == kTimedOut;
            return -1;
        }
    }
}

// ---- TLS contexts and sessions ----

// The client's own contexts, one per minimum version, as Socket's shared
// ones but with a cache of sessions: a new connection to a server resumes
// the last session made with it under the same key (scheme, host, port
// and TLS rule), which spares the server its costly half of the handshake
// (a device's RSA key), for servers that close after each answer above
// all. A resumed session was checked under the same rule when it was
// made; the fingerprint is checked again on each connection.
std::mutex &sessionLock = *new std::mutex;
std::vector<std::pair<std::string, SSL_SESSION *>> &sessions = *new std::vector<std::pair<std::string, SSL_SESSION *>>;
const size_t kMaxSessions = 64;
int keyIndex = -1;  // the SSL's ex data: its Conn's key
SSL_CTX *contexts[TLS1_3_VERSION - TLS1_VERSION + 1];

void forgetSession(const std::string &key) {
    std::lock_guard<std::mutex> hold(sessionLock);
    for (size_t i = 0; i < sessions.size(); i++)
        if (sessions[i].first == key) {
            SSL_SESSION_free(sessions[i].second);
            sessions.erase(sessions.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
}

// OpenSSL's new session (the end of a TLS 1.2 handshake, a TLS 1.3
// ticket): kept as its key's session, replacing the one before. 1: the
// cache took OpenSSL's reference.
int keepSession(SSL *ssl, SSL_SESSION *session) {
    const std::string *key = static_cast<const std::string *>(SSL_get_ex_data(ssl, keyIndex));
    if (!key || !SSL_SESSION_is_resumable(session)) return 0;
    std::lock_guard<std::mutex> hold(sessionLock);
    for (size_t i = 0; i < sessions.size(); i++)
        if (sessions[i].first == *key) {
            SSL_SESSION_free(sessions[i].second);
            sessions.erase(sessions.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    if (sessions.size() >= kMaxSessions) {
        SSL_SESSION_free(sessions.front().second);
        sessions.erase(sessions.begin());
    }
    sessions.emplace_back(*key, session);
    return 1;
}

// The context for minVersion, with a reference for the caller.
SSL_CTX *clientContext(int minVersion) {
    std::lock_guard<std::mutex> hold(sessionLock);
    if (keyIndex < 0) keyIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    SSL_CTX *&slot = contexts[minVersion - TLS1_VERSION];
    if (!slot && keyIndex >= 0 && (slot = makeContext(false, minVersion)) != nullptr) {
        SSL_CTX_set_session_cache_mode(slot, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(slot, keepSession);
    }
    if (slot) SSL_CTX_up_ref(slot);
    return slot;
}

// The key's session for a new connection, if there is one.
void resumeSession(SSL *ssl, const std::string &key) {
    std::lock_guard<std::mutex> hold(sessionLock);
    for (const auto &kept : sessions)
        if (kept.first == key) {
            SSL_set_session(ssl, kept.second);
            return;
        }
}

// The handshake, with the checks `rule` asks for.
bool shakeHands(Conn &c, const Url &url, const TlsRule &rule, ULONGLONG deadline, std::string *why, bool *timedOut) {
    if (!tlsStartup()) {
        *why = "the random generator is not seeded";
        return false;
    }
    SSL_CTX *ctx = clientContext(rule.minVersion);
    if (!ctx) {
        *why = tlsFailure("cannot make the TLS context", 0);
        return false;
    }
    c.ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session holds its own reference
    if (!c.ssl) {
        *why = tlsFailure("cannot start the TLS session", 0);
        return false;
    }
    // A server that closes without TLS's close notification ends the body
    // (as curl and browsers take it), not the request with an error.
    SSL_set_options(c.ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_connect_state(c.ssl);
    SSL_set_fd(c.ssl, static_cast<int>(c.sock));
    SSL_set_ex_data(c.ssl, keyIndex, &c.key);
    resumeSession(c.ssl, c.key);
    if (!isDotted(url.host)) SSL_set_tlsext_host_name(c.ssl, url.host.c_str());
    X509_STORE *trust = nullptr;
    bool chainChecked = rule.fingerprint.empty() && rule.verify;
    if (chainChecked) {
        char error[300] = "";
        trust = trustStore(rule.trust.c_str(), error, sizeof error);
        if (!trust) {
            *why = error;
            return false;
        }
        SSL_set1_verify_cert_store(c.ssl, trust);
        X509_STORE_free(trust);  // the session holds its own reference
        bool named = isDotted(url.host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.ssl), url.host.c_str()) == 1
                                        : SSL_set1_host(c.ssl, url.host.c_str()) == 1;
        if (!named) {
            *why = tlsFailure("cannot set the name to check", 0);
            return false;
        }
        SSL_set_verify(c.ssl, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_set_verify(c.ssl, SSL_VERIFY_NONE, nullptr);
    }
    int sslError = 0;
    if (tlsStep(c, deadline, &sslError, timedOut, [](SSL *ssl) { return SSL_connect(ssl); }) != 1) {
        if (*timedOut) return false;
        long verified = chainChecked ? SSL_get_verify_result(c.ssl) : X509_V_OK;
        if (verified != X509_V_OK) {
            *why = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified);
            ERR_clear_error();
        } else {
            *why = tlsFailure("TLS handshake failed", sslError);
        }
        return false;
    }
    if (!rule.fingerprint.empty()) {
        X509 *cert = SSL_get1_peer_certificate(c.ssl);
        char got[65] = "";
        bool ok = cert && certificateFingerprint(cert, got);
        X509_free(cert);
        if (!ok) {
            *why = "the server presented no certificate";
            return false;
        }
        if (rule.fingerprint != got) {
            forgetSession(c.key);
            *why = std::string("certificate fingerprint mismatch (got ") + got + ")";
            return false;
        }
    }
    return true;
}

// ---- Look-ups ----

enum LookupResult { kLookupOk, kLookupFailed, kLookupTimedOut };

// A look-up under way on a thread of its own, shared with the request
// that may stop waiting for it.
struct Lookup {
    std::string host;
    HANDLE done = nullptr;
    bool found = false;
    in_addr address;
    ~Lookup() {
        if (done) CloseHandle(done);
    }
};

unsigned __stdcall lookupThread(void *p) {
    std::shared_ptr<Lookup> *held = static_cast<std::shared_ptr<Lookup> *>(p);
    std::shared_ptr<Lookup> lookup = *held;
    delete held;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    if (getaddrinfo(lookup->host.c_str(), nullptr, &hints, &found) == 0 && found) {
        lookup->address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        lookup->found = true;
    }
    if (found) freeaddrinfo(found);
    SetEvent(lookup->done);
    return 0;
}

// The first IPv4 address of a name, before the deadline: the system's
// look-up cannot be cut short, so it runs on a thread of its own, left to
// end by itself when the request stops waiting. A dotted address needs
// none.
LookupResult lookUp(const std::string &host, ULONGLONG deadline, in_addr *address) {
    if (isDotted(host)) {
        address->s_addr = inet_addr(host.c_str());
        return address->s_addr == INADDR_NONE && host != "255.255.255.255" ? kLookupFailed : kLookupOk;
    }
    std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::shared_ptr<Lookup> *held = lookup->done ? new std::shared_ptr<Lookup>(lookup) : nullptr;
    uintptr_t t = held ? _beginthreadex(nullptr, 64 * 1024, lookupThread, held, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                        nullptr)
                       : 0;
    if (!t) {
        delete held;
        return kLookupFailed;
    }
    CloseHandle(reinterpret_cast<HANDLE>(t));
    ULONGLONG now = GetTickCount64();
    DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now > 0x7fffffff ? 0x7fffffff : deadline - now);
    if (WaitForSingleObject(lookup->done, wait) != WAIT_OBJECT_0) return kLookupTimedOut;
    if (!lookup->found) return kLookupFailed;
    *address = lookup->address;
    return kLookupOk;
}

// ---- The pool ----

// Made once and never destroyed: at the process's end the connections
// are simply dropped with it (OpenSSL may be gone by then).
std::mutex &poolLock = *new std::mutex;
std::vector<std::unique_ptr<Conn>> &pool = *new std::vector<std::unique_ptr<Conn>>;  // oldest first

// A kept connection is usable while nothing can be read from it: a
// readable idle connection was closed by the server (or holds bytes nobody
// asked for).
bool looksOpen(const Conn &c) {
    if (c.ssl && SSL_pending(c.ssl) > 0) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(c.sock, &readable);
    timeval atOnce = {0, 0};
    return select(0, &readable, nullptr, nullptr, &atOnce) == 0;
}

// Moves the connections idle past their time out of the pool (into `gone`,
// closed by the caller after the lock).
void expire(std::vector<std::unique_ptr<Conn>> *gone) {
    ULONGLONG now = GetTickCount64();
    for (size_t i = 0; i < pool.size();) {
        if (now - pool[i]->idleSince >= kPoolIdleMs) {
            gone->push_back(std::move(pool[i]));
            pool.erase(pool.begin() + static_cast<ptrdiff_t>(i));
        } else {
            i++;
        }
    }
}

}  // namespace

Conn::~Conn() {
    if (ssl) {
        ERR_clear_error();
        SSL_shutdown(ssl);  // one try: the close notification goes if it can
        SSL_free(ssl);
        ERR_clear_error();
    }
    if (sock != INVALID_SOCKET) closesocket(sock);
}

std::string connectionKey(const Url &url, const TlsRule &rule) {
    std::string key = (url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port);
    if (url.secure)
        key += " tls" + std::to_string(rule.minVersion) + " " + (rule.verify ? rule.trust : "-") + " " + rule.fingerprint;
    return key;
}

std::unique_ptr<Conn> openConnection(const Url &url, const TlsRule &rule, ULONGLONG deadline, std::string *why,
                                     bool *timedOut) {
    *timedOut = false;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    LookupResult found = lookUp(url.host, deadline, &sa.sin_addr);
    if (found == kLookupTimedOut) {
        *timedOut = true;
        return nullptr;
    }
    if (found == kLookupFailed) {
        *why = "cannot resolve " + url.host;
        return nullptr;
    }
    sa.sin_port = htons(static_cast<u_short>(url.port));
    std::unique_ptr<Conn> c(new Conn);
    c->key = connectionKey(url, rule);
    c->sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (c->sock == INVALID_SOCKET) {
        *why = socketError("cannot make a socket", WSAGetLastError());
        return nullptr;
    }
    u_long nonBlocking = 1;
    ioctlsocket(c->sock, FIONBIO, &nonBlocking);
    // A request leaves in one write; waiting for the last one's
    // acknowledgement would only delay it.
    BOOL noDelay = TRUE;
    setsockopt(c->sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
    if (connect(c->sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            *why = e == WSAECONNREFUSED ? std::string("connection refused") : socketError("cannot connect", e);
            return nullptr;
        }
        WaitResult w = waitSocket(c->sock, true, deadline);
        if (w == kTimedOut) {
            *timedOut = true;
            return nullptr;
        }
        int err = 0, len = sizeof err;
        if (w == kWaitFailed ||
            getsockopt(c->sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0 || err != 0) {
            *why = err == WSAECONNREFUSED ? std::string("connection refused")
                                          : socketError("cannot connect", err ? err : WSAGetLastError());
            return nullptr;
        }
    }
    if (url.secure && !shakeHands(*c, url, rule, deadline, why, timedOut)) return nullptr;
    return c;
}

IoResult sendAll(Conn &c, const char *data, size_t size, ULONGLONG deadline, std::string *why) {
    size_t sent = 0;
    while (sent < size) {
        int chunk = size - sent > 0x100000 ? 0x100000 : static_cast<int>(size - sent);
        if (c.ssl) {
            int sslError = 0;
            bool timedOut = false;
            int n = tlsStep(c, deadline, &sslError, &timedOut,
                            [&](SSL *ssl) { return SSL_write(ssl, data + sent, chunk); });
            if (n <= 0) {
                if (timedOut) return kIoTimedOut;
                if (sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL) return kIoClosed;
                *why = tlsFailure("TLS write failed", sslError);
                return kIoFailed;
            }
            sent += static_cast<size_t>(n);
        } else {
            int n = send(c.sock, data + sent, chunk, 0);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            int e = WSAGetLastError();
            if (e == WSAEWOULDBLOCK) {
                WaitResult w = waitSocket(c.sock, true, deadline);
                if (w == kTimedOut) return kIoTimedOut;
                if (w == kReady) continue;
                e = WSAGetLastError();
            }
            if (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN) return kIoClosed;
            *why = socketError("cannot send", e);
            return kIoFailed;
        }
    }
    return kIoOk;
}

IoResult receiveSome(Conn &c, char *buffer, size_t size, ULONGLONG deadline, size_t *got, std::string *why) {
    int want = size > 0x100000 ? 0x100000 : static_cast<int>(size);
    *got = 0;
    if (c.ssl) {
        int sslError = 0;
        bool timedOut = false;
        int n = tlsStep(c, deadline, &sslError, &timedOut, [&](SSL *ssl) { return SSL_read(ssl, buffer, want); });
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return kIoOk;
        }
        if (timedOut) return kIoTimedOut;
        if (sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL) {
            ERR_clear_error();
            return kIoClosed;
        }
        *why = tlsFailure("TLS read failed", sslError);
        return kIoFailed;
    }
    for (;;) {
        int n = recv(c.sock, buffer, want, 0);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return kIoOk;
        }
        if (n == 0) return kIoClosed;
        int e = WSAGetLastError();
        if (e == WSAEWOULDBLOCK) {
            WaitResult w = waitSocket(c.sock, false, deadline);
            if (w == kTimedOut) return kIoTimedOut;
            if (w == kReady) continue;
            e = WSAGetLastError();
        }
        if (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN) return kIoClosed;
        *why = socketError("cannot receive", e);
        return kIoFailed;
    }
}

std::unique_ptr<Conn> takeIdle(const std::string &key) {
    std::vector<std::unique_ptr<Conn>> gone;  // closed after the lock
    std::unique_ptr<Conn> found;
    {
        std::lock_guard<std::mutex> hold(poolLock);
        expire(&gone);
        // The most recent first: the least likely to have been closed.
        for (size_t i = pool.size(); i-- > 0;) {
            if (pool[i]->key != key) continue;
            std::unique_ptr<Conn> c = std::move(pool[i]);
            pool.erase(pool.begin() + static_cast<ptrdiff_t>(i));
            if (looksOpen(*c)) {
                found = std::move(c);
                break;
            }
            gone.push_back(std::move(c));
        }
    }
    return found;
}

void keepIdle(std::unique_ptr<Conn> c) {
    std::vector<std::unique_ptr<Conn>> gone;
    {
        std::lock_guard<std::mutex> hold(poolLock);
        expire(&gone);
        c->idleSince = GetTickCount64();
        int sameKey = 0;
        for (const auto &kept : pool) sameKey += kept->key == c->key;
        if (sameKey >= kPoolPerKey) {
            for (size_t i = 0; i < pool.size(); i++)
                if (pool[i]->key == c->key) {
                    gone.push_back(std::move(pool[i]));
                    pool.erase(pool.begin() + static_cast<ptrdiff_t>(i));
                    break;
                }
        }
        if (pool.size() >= static_cast<size_t>(kPoolTotal)) {
            gone.push_back(std::move(pool.front()));
            pool.erase(pool.begin());
        }
        pool.push_back(std::move(c));
    }
}

}  // namespace httpc
}  // namespace kx4net
