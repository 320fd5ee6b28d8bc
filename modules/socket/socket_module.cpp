/* kx4net.dll: the Socket class: IPv4 TCP, TLS over TCP and UDP, listening
 * sockets, host-name look-ups and self-signed certificates.
 *
 *   var s = new Socket('tcp');          // 'tcp', 'ssl' or 'udp'
 *   s.connect('example.org', 80);
 *   s.send('GET / HTTP/1.0\r\n\r\n');
 *   var reply = s.recv();               // at most 4000 bytes; "" at the end
 *   s.close();
 *
 * Every socket is non-blocking underneath. A native tries its operation
 * first and waits only when the socket would block, on the socket's own
 * network event, with the heap released and the script's timeout
 * (setTimeout) as the limit; a close from another script thread ends the
 * wait at once. So a silent or broken peer blocks only the thread that
 * talks to it, and only as long as the script allows. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "kx4.h"
#include "tls_trust.h"

using kx4net::certificateFingerprint;
using kx4net::trustStore;

namespace {

HostApi *api;
JSObject *socketProto;       // what accept gives its new objects; kept (kKeptProto)
const char kKeptProto[] = "kx4net.Socket.prototype";
bool winsockStarted;

const Kx4Class socketClass = {"Socket"};

enum SocketType { kNone = 0, kTcp = 1, kSsl = 2, kUdp = 3 };

const int32_t kDefaultRecvSize = 4000;
// More than a script string can hold (the heap is 32 MiB): refused at once.
const int32_t kMaxRecvSize = 0x2000000;
const int kDatagramMax = 65535;
const int kListenBacklog = 10;
const int kSendBuffer = 256 * 1024;
const int32_t kDefaultValidity = 31449600;  // 364 days
const long kNetworkEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// A thread waiting on a socket, listed in the socket's record.
struct Waiter {
    HANDLE wake;  // the thread's own event (see threadWakeEvent)
    Waiter *next;
};

// The private data of a Socket object. From the process heap, so that the
// finalizer frees it without the engine. Natives use the socket with the
// heap released under the rules of Kx4InUse (kx4.h); close detaches the
// record, sets `closing` and wakes the waiters, then waits for the natives
// still using it.
struct SocketRecord {
    const Kx4Class *kx4Class;  // &socketClass
    int type;
    SOCKET sock;
    HANDLE netEvent;           // auto-reset, set by the socket's network events (kNetworkEvents)
    int timeoutMs;             // 0: waits have no limit
    char address[16];          // the peer's dotted address
    SSL_CTX *ctx;
    SSL *ssl;
    CRITICAL_SECTION tlsLock;  // one TLS call at a time on `ssl`
    CRITICAL_SECTION waitLock; // guards `waiters`
    Waiter *waiters;           // the threads waiting on this socket now
    bool settingUp;            // a connect or bind is under way (they change ctx and ssl)
    volatile LONG closing;     // a close began: waits end, and none begins
    Kx4InUse inUse;
};

// Bytes a TLS close reads off and drops (see destroyRecord).
const int kCloseDrainMax = 64 * 1024;

// Frees a record and what it holds. Waits for nothing: the socket is
// non-blocking, and a TLS session sends its close notification without
// waiting for the answer.
void destroyRecord(void *p) {
    SocketRecord *rec = static_cast<SocketRecord *>(p);
    if (rec->ssl) {
        // Closing a socket with unread bytes resets the connection, and the
        // peer then loses what was sent last, still on its way. A TLS 1.3
        // server sends session tickets that a script never reads, so a
        // client that sends and closes lost its last records: what has
        // arrived is read off first (what arrives later is the peer's own
        // doing).
        char sink[4096];
        for (int drained = 0, n; drained < kCloseDrainMax && (n = recv(rec->sock, sink, sizeof sink, 0)) > 0;)
            drained += n;
        ERR_clear_error();
        SSL_shutdown(rec->ssl);
        SSL_free(rec->ssl);
        ERR_clear_error();
    }
    if (rec->ctx) SSL_CTX_free(rec->ctx);
    if (rec->sock != INVALID_SOCKET) closesocket(rec->sock);
    if (rec->netEvent) CloseHandle(rec->netEvent);
    DeleteCriticalSection(&rec->tlsLock);
    DeleteCriticalSection(&rec->waitLock);
    HeapFree(GetProcessHeap(), 0, rec);
}

// A record for socket s, which it then owns; null (with s closed) when
// the record or the socket's event cannot be made.
SocketRecord *newRecord(int type, SOCKET s) {
    SocketRecord *rec = static_cast<SocketRecord *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SocketRecord)));
    if (!rec) {
        closesocket(s);
        return nullptr;
    }
    rec->kx4Class = &socketClass;
    rec->type = type;
    rec->sock = s;
    InitializeCriticalSection(&rec->tlsLock);
    InitializeCriticalSection(&rec->waitLock);
    kx4InUseInit(&rec->inUse, destroyRecord, rec);
    // An accepted socket comes with its listener's event: this replaces it.
    rec->netEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!rec->netEvent || WSAEventSelect(s, rec->netEvent, kNetworkEvents) != 0) {
        destroyRecord(rec);
        return nullptr;
    }
    return rec;
}

// Marks a connect or bind under way; cleared before a failure closes the
// record.
class SettingUp {
  public:
    explicit SettingUp(SocketRecord *rec) : rec_(rec) { rec_->settingUp = true; }
    ~SettingUp() {
        if (rec_) rec_->settingUp = false;
    }
    void done() {
        rec_->settingUp = false;
        rec_ = nullptr;
    }
    SettingUp(const SettingUp &) = delete;
    SettingUp &operator=(const SettingUp &) = delete;

  private:
    SocketRecord *rec_;
};

void defineUndefined(JSContext *cx, JSObject *obj, const char *name) {
    kx4DefineResult(api, cx, obj, name, JSVAL_VOID);
}

void wakeWaiters(SocketRecord *rec, const Waiter *except);

// close(), and the failure path of connect, bind, sendTo and recvFrom:
// detaches the record from obj (unless another close did), sets host,
// peer and port undefined, ends the waits on the socket, waits (heap
// released) for the natives still using it, and frees it, or leaves that
// to the last native that holds it.
void closeRecord(JSContext *cx, JSObject *obj, SocketRecord *rec) {
    if (kx4GetClassPrivate(api, cx, obj, &socketClass) != rec) return;
    api->setPrivate(cx, obj, 0);
    defineUndefined(cx, obj, "host");
    defineUndefined(cx, obj, "peer");
    defineUndefined(cx, obj, "port");
    rec->closing = 1;
    wakeWaiters(rec, nullptr);
    { Kx4Change change(api, cx, &rec->inUse); }
    kx4ReleaseRecord(&rec->inUse);
}

SocketRecord *recordOf(JSContext *cx, JSObject *obj, const char *message) {
    return static_cast<SocketRecord *>(kx4CheckPrivate(api, cx, obj, &socketClass, message));
}

// ---- Waiting ------------------------------------------------------------------

ULONGLONG now() { return GetTickCount64(); }

// Every thread that waits on sockets has an event of its own (auto-reset),
// made on its first wait and closed when the thread ends (DllMain).
DWORD wakeSlot = TLS_OUT_OF_INDEXES;

HANDLE threadWakeEvent() {
    HANDLE wake = static_cast<HANDLE>(TlsGetValue(wakeSlot));
    if (!wake) {
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (wake) TlsSetValue(wakeSlot, wake);
    }
    return wake;
}

// Sets the own event of every thread waiting on rec but one.
void wakeWaiters(SocketRecord *rec, const Waiter *except) {
    EnterCriticalSection(&rec->waitLock);
    for (Waiter *w = rec->waiters; w; w = w->next)
        if (w != except) SetEvent(w->wake);
    LeaveCriticalSection(&rec->waitLock);
}

bool wouldBlock() {
    int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}

// One native's waits on a socket, with the heap released. Made before the
// native's first try of its operation, it lists the thread in the record:
//
//   SocketWait waits(rec, true);
//   do n = recv(...); while (n < 0 && wouldBlock() && waits.wait());
//
// wait() sleeps until the socket's event or the thread's own is set, the
// time-out passes (counted from the SocketWait's making) or a close
// begins; true means "try again". The socket's event resets itself as it
// wakes one waiter, which saves a call per wait; since several threads may
// wait on one socket, that one sets the others' own events, so they try
// again too. A thread listed before its try misses
// nothing: an event that comes after the try either wakes it or is passed
// on to it.
class SocketWait {
  public:
    SocketWait(SocketRecord *rec, bool timed) : rec_(rec), start_(now()), timed_(timed) {
        self_.wake = threadWakeEvent();
        EnterCriticalSection(&rec_->waitLock);
        self_.next = rec_->waiters;
        rec_->waiters = &self_;
        LeaveCriticalSection(&rec_->waitLock);
    }
    ~SocketWait() {
        EnterCriticalSection(&rec_->waitLock);
        Waiter **p = &rec_->waiters;
        while (*p != &self_) p = &(*p)->next;
        *p = self_.next;
        LeaveCriticalSection(&rec_->waitLock);
    }
    SocketWait(const SocketWait &) = delete;
    SocketWait &operator=(const SocketWait &) = delete;

    bool wait() {
        if (!self_.wake || rec_->closing) return false;
        DWORD limit = INFINITE;
        if (timed_ && rec_->timeoutMs > 0) {
            ULONGLONG spent = now() - start_;
            if (spent >= static_cast<ULONGLONG>(rec_->timeoutMs)) return false;
            limit = static_cast<DWORD>(rec_->timeoutMs - spent);
        }
        HANDLE events[2] = {rec_->netEvent, self_.wake};
        DWORD r = WaitForMultipleObjects(2, events, FALSE, limit);
        if (r == WAIT_OBJECT_0) {
            wakeWaiters(rec_, &self_);
        } else if (r != WAIT_OBJECT_0 + 1) {
            return false;  // the time-out, or a wait that failed
        }
        return !rec_->closing;
    }

    // Waits for `done`, the event of an overlapped operation, or a close:
    // true when done.
    bool waitDone(HANDLE done) {
        for (;;) {
            if (!self_.wake || rec_->closing) return false;
            HANDLE events[2] = {done, self_.wake};
            DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (r == WAIT_OBJECT_0) return true;
            if (r != WAIT_OBJECT_0 + 1) return false;
        }
    }

    // After a connect that would block: true once it is done, refused or
    // not (SO_ERROR tells).
    bool waitConnected() {
        while (wait()) {
            fd_set done, failed;
            FD_ZERO(&done);
            FD_ZERO(&failed);
            FD_SET(rec_->sock, &done);
            FD_SET(rec_->sock, &failed);
            timeval at_once = {0, 0};
            if (select(0, nullptr, &done, &failed, &at_once) != 0) return true;
        }
        return false;
    }

  private:
    SocketRecord *rec_;
    ULONGLONG start_;
    bool timed_;
    Waiter self_;
};

// A send buffer that takes a script's usual send (up to 64 KiB and more)
// in one call: a send that fits returns without a wait. (The event select
// of newRecord makes the socket non-blocking: under wine each socket call
// is a server round trip, and a handshake makes enough of them.)
void setSendBuffer(SOCKET s) {
    int size = kSendBuffer;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&size), sizeof size);
}

// With the heap released: one TLS call (SSL_read, SSL_write, SSL_connect,
// SSL_accept), repeated while `waits` lets it wait for the socket.
// Gives the call's result and, through *sslError, SSL_get_error of the last
// try.
template <typename Call>
int tlsCall(SocketRecord *rec, SocketWait &waits, int *sslError, Call call) {
    for (;;) {
        EnterCriticalSection(&rec->tlsLock);
        ERR_clear_error();
        int r = call(rec->ssl);
        int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(rec->ssl, r);
        LeaveCriticalSection(&rec->tlsLock);
        *sslError = e;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return r;
        if (!waits.wait()) return -1;
    }
}

// The oldest queued TLS error as text, or what the session said instead.
void tlsErrorText(int sslError, char *out, size_t size) {
    unsigned long code = ERR_get_error();
    if (code) {
        ERR_error_string_n(code, out, size);
    } else if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
        snprintf(out, size, "timed out or closed");
    } else if (sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL) {
        snprintf(out, size, "connection closed by peer");
    } else {
        snprintf(out, size, "TLS error %d", sslError);
    }
    ERR_clear_error();
}

// ---- Look-ups -----------------------------------------------------------------

// With the heap released: the first IPv4 address of a name or dotted text.
bool resolve(const char *host, in_addr *addr) {
    hostent *h = gethostbyname(host);
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) return false;
    memcpy(addr, h->h_addr_list[0], sizeof *addr);
    return true;
}

void dotted(in_addr a, char out[16]) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&a);
    snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Only digits and dots, at most three digits between dots, exactly three dots.
bool isDottedAddress(const char *s) {
    int dots = 0, digits = 0;
    for (; *s; s++) {
        if (*s == '.') {
            dots++;
            digits = 0;
        } else if (*s >= '0' && *s <= '9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    return dots == 3;
}

// ---- TLS set-up ---------------------------------------------------------------

// The library starts itself once (thread-safe) and seeds its random pool
// from the system. A pool that is not seeded is an error: keys and session
// secrets would be predictable.
bool tlsStartup() {
    if (!OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr)) return false;
    return RAND_status() == 1;
}

// minTLS of the object: "1.0", "1.1", "1.2" (the default) or "1.3".
int tlsVersionOf(const char *text) {
    if (!text) return TLS1_2_VERSION;
    if (!strcmp(text, "1.0")) return TLS1_VERSION;
    if (!strcmp(text, "1.1")) return TLS1_1_VERSION;
    if (!strcmp(text, "1.2")) return TLS1_2_VERSION;
    if (!strcmp(text, "1.3")) return TLS1_3_VERSION;
    return 0;
}

// What a server offers below TLS 1.3 by default: forward secrecy and
// authenticated encryption only (the suites of the "intermediate" profile
// that browsers and current clients share). TLS 1.3's own suites are all
// of that kind already.
const char kServerCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// Any version from `minVersion` up, the highest both ends know. Versions
// below 1.2 need OpenSSL's lowest security level (SHA-1 signatures, small
// keys) and its whole suite list: set on this context only, for a socket
// that asked for them.
SSL_CTX *makeContext(bool server, int minVersion) {
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, minVersion);
    if (minVersion < TLS1_2_VERSION) {
        SSL_CTX_set_security_level(ctx, 0);
    } else if (server) {
        SSL_CTX_set_cipher_list(ctx, kServerCiphers);
        SSL_CTX_set_dh_auto(ctx, 1);
    }
    // Partial writes: a send that the time-out or a close ends counts the
    // records that went, as a TCP send counts its bytes.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    return ctx;
}

// Client contexts are shared, one per minimum version, made on first use:
// making a context costs more than a handshake, and a client context holds
// nothing of one connection. Each record holds a reference of its own.
CRITICAL_SECTION clientContextLock;
SSL_CTX *clientContexts[TLS1_3_VERSION - TLS1_VERSION + 1];

SSL_CTX *sharedClientContext(int minVersion) {
    EnterCriticalSection(&clientContextLock);
    SSL_CTX *&slot = clientContexts[minVersion - TLS1_VERSION];
    if (!slot) slot = makeContext(false, minVersion);
    SSL_CTX *ctx = slot;
    if (ctx) SSL_CTX_up_ref(ctx);
    LeaveCriticalSection(&clientContextLock);
    return ctx;
}

// ---- Constructor and close ----------------------------------------------------

JSBool socketConstruct(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Socket(<type>)")) return JS_FALSE;
    kx4DefineResult(api, cx, obj, "type", argv[0]);
    const char *name = api->valueToString(cx, api->getPropertyValue(cx, obj, "type"));
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    int type = kNone;
    if (name && !strcmp(name, "tcp")) type = kTcp;
    else if (name && !strcmp(name, "ssl")) type = kSsl;
    else if (name && !strcmp(name, "udp")) type = kUdp;
    SOCKET s = INVALID_SOCKET;
    if (type != kNone) s = socket(AF_INET, type == kUdp ? SOCK_DGRAM : SOCK_STREAM, 0);
    SocketRecord *rec = nullptr;
    if (s != INVALID_SOCKET) {
        setSendBuffer(s);
        rec = newRecord(type, s);
    }
    if (!rec || !api->setPrivate(cx, obj, rec)) {
        if (rec) destroyRecord(rec);
        api->reportError(cx, "Socket: Unable to create socket");
        return JS_FALSE;
    }
    kx4DefineResult(api, cx, obj, "peer", kx4HandleToValue(api, cx, reinterpret_cast<void *>(s)));
    return JS_TRUE;
}

JSBool socketClose(JSContext *cx, JSObject *obj, uintN, jsval *, jsval *) {
    SocketRecord *rec = recordOf(cx, obj, "Socket.close: Socket not initialized");
    if (!rec) return JS_FALSE;
    closeRecord(cx, obj, rec);
    return JS_TRUE;
}

// A socket the script forgot to close is closed when its object is
// collected; one that close() detached is no longer found here.
void socketFinalize(JSContext *cx, JSObject *obj) {
    SocketRecord *rec = static_cast<SocketRecord *>(kx4TakeClassPrivate(api, cx, obj, &socketClass));
    if (rec) kx4ReleaseRecord(&rec->inUse);
}

// ---- connect ------------------------------------------------------------------

// With the heap released: the TLS client session of a socket that just
// connected, bound to it. Under the TLS lock: another thread may be in a
// recv or send on this object (they read `ssl` under that lock). With a
// trust store the server's chain and its name (or address) are checked in
// the handshake; without one nothing is (devices present self-signed
// certificates: a script pins those by their fingerprint). Null on success,
// else the message.
const char *startClientSession(SocketRecord *rec, const char *host, int minVersion, X509_STORE *trust,
                               char *tlsText, size_t tlsSize) {
    const char *failure = nullptr;
    EnterCriticalSection(&rec->tlsLock);
    if (!rec->ctx && !(rec->ctx = sharedClientContext(minVersion))) {
        failure = "Socket.connect: Unable to create SSL context on '%s'";
    } else if (!(rec->ssl ? SSL_clear(rec->ssl) : (rec->ssl = SSL_new(rec->ctx)) != nullptr)) {
        failure = "Socket.connect: Unable to open SSL socket on '%s'";
    } else {
        SSL_set_connect_state(rec->ssl);
        // The server's name for servers that host several (not for an address).
        if (!isDottedAddress(host)) SSL_set_tlsext_host_name(rec->ssl, host);
        SSL_set_verify(rec->ssl, trust ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
        if (trust) {
            SSL_set1_verify_cert_store(rec->ssl, trust);
            bool named = isDottedAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(rec->ssl), host) == 1
                                               : SSL_set1_host(rec->ssl, host) == 1;
            if (!named) {
                tlsErrorText(0, tlsText, tlsSize);
                failure = "Socket.connect: SSL set peer error '%s' on '%s'";
            }
        }
        if (!failure && !SSL_set_fd(rec->ssl, static_cast<int>(rec->sock))) {
            tlsErrorText(0, tlsText, tlsSize);
            failure = "Socket.connect: SSL set peer error '%s' on '%s'";
        }
    }
    ERR_clear_error();
    LeaveCriticalSection(&rec->tlsLock);
    return failure;
}

// connectRecord's work once the trust store is at hand.
const char *connectAndShake(SocketRecord *rec, const char *host, int minVersion, X509_STORE *trust, sockaddr_in *sa,
                            char *tlsText, size_t tlsSize, char *subject, size_t subjectSize, char fingerprint[65]) {
    SocketWait waits(rec, true);
    SOCKET s = rec->sock;
    bool connected = connect(s, reinterpret_cast<sockaddr *>(sa), sizeof *sa) == 0;
    if (!connected && wouldBlock() && waits.waitConnected()) {
        int err = 0, len = sizeof err;
        connected = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) == 0 && err == 0;
    }
    if (!connected) return "Socket.connect: connect error on '%s'";
    dotted(sa->sin_addr, rec->address);
    if (rec->type != kSsl) return nullptr;
    if (const char *failure = startClientSession(rec, host, minVersion, trust, tlsText, tlsSize)) return failure;
    // The connect's own events (its write event may come after the one the
    // wait took) would wake the handshake's first wait for nothing: no
    // answer can come before the handshake's first message goes out.
    ResetEvent(rec->netEvent);
    int sslError = 0;
    if (tlsCall(rec, waits, &sslError, [](SSL *ssl) { return SSL_connect(ssl); }) != 1) {
        EnterCriticalSection(&rec->tlsLock);
        long verified = trust ? SSL_get_verify_result(rec->ssl) : X509_V_OK;
        LeaveCriticalSection(&rec->tlsLock);
        // What the check found says more than OpenSSL's "certificate verify
        // failed".
        if (verified != X509_V_OK) {
            snprintf(tlsText, tlsSize, "certificate verify failed: %s", X509_verify_cert_error_string(verified));
            ERR_clear_error();
        } else {
            tlsErrorText(sslError, tlsText, tlsSize);
        }
        return "Socket.connect: SSL connect error '%s' on '%s'";
    }
    EnterCriticalSection(&rec->tlsLock);
    X509 *cert = SSL_get1_peer_certificate(rec->ssl);
    LeaveCriticalSection(&rec->tlsLock);
    if (!cert) {
        tlsErrorText(0, tlsText, tlsSize);
        return "Socket.connect: SSL read certificate error '%s' on '%s'";
    }
    X509_NAME_oneline(X509_get_subject_name(cert), subject, static_cast<int>(subjectSize));
    if (!certificateFingerprint(cert, fingerprint)) fingerprint[0] = 0;
    X509_free(cert);
    return nullptr;
}

// With the heap released: connects rec's socket to sa and, for "ssl", runs
// the handshake. Null on success (with `subject` filled for "ssl"),
// otherwise the message, whose "%s" take the TLS text and the host. The
// TLS session is set up only once the socket has connected: a socket that
// is connected already (a second connect) fails here and closes, without
// touching the session another thread may be reading.
const char *connectRecord(SocketRecord *rec, const char *host, int minVersion, const char *verify, sockaddr_in *sa,
                          char *tlsText, size_t tlsSize, char *subject, size_t subjectSize, char fingerprint[65]) {
    if (!resolve(host, &sa->sin_addr)) return "Socket.connect: Can't get host by name on '%s'";
    if (rec->type == kSsl && !tlsStartup()) return "Socket.connect: Random generator not seeded on '%s'";
    // The trust store first: a `verify` that names nothing usable fails
    // before anything is sent.
    X509_STORE *trust = nullptr;
    if (rec->type == kSsl && verify && !(trust = trustStore(verify, tlsText, tlsSize)))
        return "Socket.connect: SSL connect error '%s' on '%s'";
    const char *failure = connectAndShake(rec, host, minVersion, trust, sa, tlsText, tlsSize, subject, subjectSize,
                                          fingerprint);
    if (trust) X509_STORE_free(trust);
    return failure;
}

JSBool socketConnect(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 2, "Socket.connect(<host>, <port>)")) return JS_FALSE;
    const char *host = api->valueToString(cx, argv[0]);
    double portNumber = api->valueToNumber(cx, argv[1]);
    jsval minValue = api->getPropertyValue(cx, obj, "minTLS");
    const char *minText = minValue == JSVAL_VOID ? nullptr : api->valueToString(cx, minValue);
    jsval verifyValue = api->getPropertyValue(cx, obj, "verify");
    const char *verify = verifyValue == JSVAL_VOID ? nullptr : api->valueToString(cx, verifyValue);
    if (kx4ErrorPending(api, cx) || !host) return JS_FALSE;
    const int32_t port = kx4CheckPort(api, cx, "Socket.connect", portNumber);
    if (port < 0) return JS_FALSE;
    SocketRecord *rec = recordOf(cx, obj, "Socket.connect: Socket not initialized");
    if (!rec) return JS_FALSE;
    // Another thread's connect or bind on this object is under way: its
    // session must not change under it.
    if (rec->settingUp) {
        api->reportError(cx, "Socket.connect: connect error on '%s'", host);
        return JS_FALSE;
    }
    kx4DefineResult(api, cx, obj, "host", argv[0]);
    kx4DefineResult(api, cx, obj, "port", argv[1]);
    const int minVersion = tlsVersionOf(minText);
    if (rec->type == kSsl && !minVersion) {
        api->reportError(cx, "Socket.connect: Unknown minTLS '%s' on '%s'", minText, host);
        closeRecord(cx, obj, rec);
        return JS_FALSE;
    }

    const char *failure;  // the message, filled with the TLS text and host
    char tlsText[256] = "";
    char subject[512] = "";
    char fingerprint[65] = "";
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(port));
    {
        SettingUp settingUp(rec);
        Kx4Use use(&rec->inUse);
        Kx4HeapReleased released(api, cx);
        failure = connectRecord(rec, host, minVersion, verify, &sa, tlsText, sizeof tlsText, subject, sizeof subject,
                                fingerprint);
    }
    if (failure) {
        if (strstr(failure, "'%s' on")) api->reportError(cx, failure, tlsText, host);
        else api->reportError(cx, failure, host);
        closeRecord(cx, obj, rec);
        return JS_FALSE;
    }
    if (rec->type == kSsl) kx4DefineResultString(api, cx, obj, "ssl", subject);
    if (fingerprint[0]) kx4DefineResultString(api, cx, obj, "fingerprint", fingerprint);
    kx4DefineResultString(api, cx, obj, "ip", rec->address);
    return JS_TRUE;
}

// ---- bind and accept ----------------------------------------------------------

JSBool socketBind(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 2, "Socket.bind(<host>, <port>)")) return JS_FALSE;
    const char *host = api->valueToString(cx, argv[0]);
    double portNumber = api->valueToNumber(cx, argv[1]);
    const char *cert = api->getPropertyString(cx, obj, "cert", "");
    const char *key = api->getPropertyString(cx, obj, "key", "");
    jsval minValue = api->getPropertyValue(cx, obj, "minTLS");
    const char *minText = minValue == JSVAL_VOID ? nullptr : api->valueToString(cx, minValue);
    if (kx4ErrorPending(api, cx) || !host || !cert || !key) return JS_FALSE;
    const int32_t port = kx4CheckPort(api, cx, "Socket.bind", portNumber);
    if (port < 0) return JS_FALSE;
    SocketRecord *rec = recordOf(cx, obj, "Socket.bind: Not initialized");
    if (!rec) return JS_FALSE;
    if (rec->settingUp) {
        api->reportError(cx, "Socket.bind: Bind error on '%s:%d'", host, port);
        return JS_FALSE;
    }
    kx4DefineResult(api, cx, obj, "host", argv[0]);
    kx4DefineResult(api, cx, obj, "port", argv[1]);
    const int minVersion = tlsVersionOf(minText);
    if (rec->type == kSsl && !minVersion) {
        api->reportError(cx, "Socket.bind: Unknown minTLS '%s' on '%s'", minText, host);
        closeRecord(cx, obj, rec);
        return JS_FALSE;
    }

    enum { kOk, kSeed, kContext, kCertificates, kResolve, kBind, kListen } failure = kOk;
    char address[16] = "";
    // The server context is made anew and becomes the record's only when
    // the bind succeeded: the record's own may be the client context that
    // every client socket shares (after a connect), and a failed bind
    // changes nothing.
    SSL_CTX *serverContext = nullptr;
    {
        SettingUp settingUp(rec);
        Kx4Use use(&rec->inUse);
        Kx4HeapReleased released(api, cx);
        SOCKET s = rec->sock;
        if (rec->type == kSsl) {
            if (!tlsStartup()) failure = kSeed;
            else if (!(serverContext = makeContext(true, minVersion))) failure = kContext;
            else if (SSL_CTX_use_certificate_chain_file(serverContext, cert) != 1 ||
                     SSL_CTX_use_PrivateKey_file(serverContext, key, SSL_FILETYPE_PEM) != 1 ||
                     SSL_CTX_check_private_key(serverContext) != 1)
                failure = kCertificates;
            ERR_clear_error();
        }
        sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<u_short>(port));
        // "*" asks for every local address. A name that does not resolve
        // is an error: listening on every interface instead would open the
        // server to the network when the script meant one address.
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!failure && strcmp(host, "*") != 0 && !resolve(host, &sa.sin_addr)) failure = kResolve;
        if (!failure) {
            BOOL on = TRUE;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
            if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) failure = kBind;
            else if (rec->type != kUdp && listen(s, kListenBacklog) != 0) failure = kListen;
        }
        if (!failure) {
            sockaddr_in bound;
            int len = sizeof bound;
            if (getsockname(s, reinterpret_cast<sockaddr *>(&bound), &len) != 0) bound = sa;
            dotted(bound.sin_addr, address);
        }
    }
    if (!failure && serverContext) {
        // With the heap held, as accept reads it; under the TLS lock, as
        // a connect's session set-up reads it.
        EnterCriticalSection(&rec->tlsLock);
        SSL_CTX *old = rec->ctx;
        rec->ctx = serverContext;
        LeaveCriticalSection(&rec->tlsLock);
        if (old) SSL_CTX_free(old);
        serverContext = nullptr;
    }
    if (serverContext) SSL_CTX_free(serverContext);
    switch (failure) {
    case kOk:
        kx4DefineResultString(api, cx, obj, "ip", address);
        return JS_TRUE;
    case kSeed: api->reportError(cx, "Socket.bind: Random generator not seeded on '%s'", host); break;
    case kContext: api->reportError(cx, "Socket.bind: Unable to create SSL context on '%s'", host); break;
    case kCertificates:
        api->reportError(cx, "Socket.bind: Unable to load SSL certificates '%s' or key '%s'", cert, key);
        break;
    case kResolve: api->reportError(cx, "Socket.bind: Can't get host by name on '%s'", host); break;
    case kBind: api->reportError(cx, "Socket.bind: Bind error on '%s:%d'", host, port); break;
    case kListen: api->reportError(cx, "Socket.bind: Listen error on '%s:%d'", host, port); break;
    }
    closeRecord(cx, obj, rec);
    return JS_FALSE;
}

// AcceptEx, looked up once (natives hold the heap: no lock needed).
LPFN_ACCEPTEX acceptExOf(SOCKET listener) {
    static LPFN_ACCEPTEX acceptEx;
    if (!acceptEx) {
        GUID id = WSAID_ACCEPTEX;
        DWORD size = 0;
        if (WSAIoctl(listener, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &acceptEx, sizeof acceptEx, &size,
                     nullptr, nullptr) != 0)
            acceptEx = nullptr;
    }
    return acceptEx;
}

// With the heap released: waits for the listener's next client, without a
// time limit, until a close ends the wait. An overlapped AcceptEx rather
// than the listener's FD_ACCEPT: wine stops signalling FD_ACCEPT after an
// accept that found no client, so a listener could sleep through its next
// clients. The client's socket, or INVALID_SOCKET.
SOCKET acceptNext(SocketRecord *rec, LPFN_ACCEPTEX acceptEx, SocketWait &waits, sockaddr_in *from) {
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool accepted = false;
    if (client != INVALID_SOCKET && done) {
        const DWORD addressSize = sizeof(sockaddr_in) + 16;
        char addresses[2 * addressSize];
        OVERLAPPED pending;
        memset(&pending, 0, sizeof pending);
        pending.hEvent = done;
        DWORD received = 0, flags = 0;
        accepted = acceptEx(rec->sock, client, addresses, 0, addressSize, addressSize, &received, &pending);
        if (!accepted && WSAGetLastError() == ERROR_IO_PENDING) {
            if (!waits.waitDone(done)) CancelIoEx(reinterpret_cast<HANDLE>(rec->sock), &pending);
            accepted = WSAGetOverlappedResult(rec->sock, &pending, &received, TRUE, &flags);
        }
    }
    if (done) CloseHandle(done);
    // A client that came as the close began is not handed out.
    if (accepted && !rec->closing) {
        SOCKET listener = rec->sock;
        setsockopt(client, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char *>(&listener),
                   sizeof listener);
        int length = sizeof *from;
        if (getpeername(client, reinterpret_cast<sockaddr *>(from), &length) != 0) memset(from, 0, sizeof *from);
        return client;
    }
    if (client != INVALID_SOCKET) closesocket(client);
    return INVALID_SOCKET;
}

JSBool socketAccept(JSContext *cx, JSObject *obj, uintN, jsval *, jsval *rval) {
    SocketRecord *rec = recordOf(cx, obj, "Socket.accept: Socket not initialized");
    if (!rec) return JS_FALSE;
    SOCKET client;
    sockaddr_in from;
    {
        Kx4Use use(&rec->inUse);
        // A client already waiting is taken without giving up the heap.
        int fromLength = sizeof from;
        client = accept(rec->sock, reinterpret_cast<sockaddr *>(&from), &fromLength);
        LPFN_ACCEPTEX acceptEx = client == INVALID_SOCKET && wouldBlock() ? acceptExOf(rec->sock) : nullptr;
        if (acceptEx) {
            Kx4HeapReleased released(api, cx);
            SocketWait waits(rec, false);
            client = acceptNext(rec, acceptEx, waits, &from);
        }
    }
    SocketRecord *child = nullptr;
    if (client != INVALID_SOCKET) {
        setSendBuffer(client);
        child = newRecord(rec->type, client);
    }
    if (!child) {
        api->reportError(cx, "Socket.accept: Accept error");
        return JS_FALSE;
    }
    dotted(from.sin_addr, child->address);
    if (rec->type == kSsl && rec->ctx) {
        // The handshake takes place on the first recv or send.
        child->ctx = rec->ctx;
        SSL_CTX_up_ref(child->ctx);
        child->ssl = SSL_new(child->ctx);
        if (!child->ssl || !SSL_set_fd(child->ssl, static_cast<int>(client))) {
            destroyRecord(child);
            ERR_clear_error();
            api->reportError(cx, "Socket.accept: Accept error");
            return JS_FALSE;
        }
        SSL_set_accept_state(child->ssl);
    }
    JSObject *made = api->newObject(cx, socketProto);
    if (!made || !api->setPrivate(cx, made, child)) {
        destroyRecord(child);
        api->reportError(cx, "Socket.accept: Accept error");
        return JS_FALSE;
    }
    kx4DefineResult(api, cx, made, "type", api->getPropertyValue(cx, obj, "type"));
    kx4DefineResult(api, cx, made, "peer", kx4HandleToValue(api, cx, reinterpret_cast<void *>(client)));
    kx4DefineResultString(api, cx, made, "ip", child->address);
    *rval = OBJECT_TO_JSVAL(made);
    return JS_TRUE;
}

// ---- setTimeout, send, recv ---------------------------------------------------

JSBool socketSetTimeout(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Socket.setTimeout(<timeout>)")) return JS_FALSE;
    const bool given = argv[0] != JSVAL_VOID;
    double seconds = given ? api->valueToNumber(cx, argv[0]) : 0;
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    SocketRecord *rec = recordOf(cx, obj, "Socket.setTimeout: Socket not initialized");
    if (!rec) return JS_FALSE;
    if (!given) return JS_TRUE;
    kx4DefineResult(api, cx, obj, "timeout", argv[0]);
    // Whole seconds; zero or less (or NaN) waits without limit.
    double ms = seconds == seconds ? (seconds < 0 ? -floor(-seconds) : floor(seconds)) * 1000 : 0;
    if (ms > 0x7fffffff) ms = 0x7fffffff;
    rec->timeoutMs = ms > 0 ? static_cast<int>(ms) : 0;
    DWORD value = static_cast<DWORD>(rec->timeoutMs);
    setsockopt(rec->sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&value), sizeof value);
    setsockopt(rec->sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&value), sizeof value);
    return JS_TRUE;
}

// With the heap released: everything of `bytes`, or as much as went
// before an error, the timeout or a close; -1 when nothing went.
int sendAll(SocketRecord *rec, const char *bytes, size_t length) {
    SocketWait waits(rec, true);
    size_t done = 0;
    while (done < length) {
        int chunk = length - done > 0x40000000 ? 0x40000000 : static_cast<int>(length - done);
        const char *p = bytes + done;
        int n;
        if (rec->type == kSsl) {
            int sslError;
            n = tlsCall(rec, waits, &sslError, [p, chunk](SSL *ssl) { return SSL_write(ssl, p, chunk); });
        } else {
            do n = send(rec->sock, p, chunk, 0);
            while (n < 0 && wouldBlock() && waits.wait());
        }
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == 0 && length > 0) return -1;
    return done > 0x7fffffff ? 0x7fffffff : static_cast<int>(done);
}

JSBool socketSend(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Socket.send(<data>)")) return JS_FALSE;
    size_t length;
    const char *bytes = kx4ValueBytes(api, cx, argv[0], &length);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    SocketRecord *rec = recordOf(cx, obj, "Socket.send: Socket not initialized");
    if (!rec) return JS_FALSE;
    if (rec->type == kUdp) {  // a datagram needs an address: sendTo
        *rval = INT_TO_JSVAL(0);
        return JS_TRUE;
    }
    if (rec->type == kSsl && !rec->ssl) {  // neither connected nor accepted
        *rval = INT_TO_JSVAL(-1);
        return JS_TRUE;
    }
    Kx4Use use(&rec->inUse);
    int sent = -2;
    // Plain TCP tries once without giving up the heap: a send that the
    // system takes at once waits for nothing, and a request/response loop
    // then never hands the heap over. Only what is left waits, released.
    if (rec->type == kTcp && length > 0) {
        int n = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
        int first = send(rec->sock, bytes, n, 0);
        if (first == n) sent = n;
        else if (first < 0 && !wouldBlock()) sent = -1;
        else if (first > 0) {
            Kx4HeapReleased released(api, cx);
            int rest = sendAll(rec, bytes + first, length - static_cast<size_t>(first));
            sent = rest < 0 ? first : first + rest;
        }
    }
    if (sent == -2) {
        Kx4HeapReleased released(api, cx);
        sent = sendAll(rec, bytes, length);
    }
    *rval = api->newNumber(cx, sent);
    return JS_TRUE;
}

// With the heap released, after a TLS read gave `got` bytes: adds what the
// session has already decrypted and what the socket already holds, whole
// records up to `size`, without waiting. A bulk reader then takes 64 KiB
// per call instead of one 16 KiB record.
int readAvailable(SocketRecord *rec, char *buffer, int got, int size) {
    EnterCriticalSection(&rec->tlsLock);
    while (got < size) {
        ERR_clear_error();
        int n = SSL_read(rec->ssl, buffer + got, size - got);
        if (n <= 0) break;  // nothing more yet; the next recv sees any end or error
        got += n;
    }
    ERR_clear_error();
    LeaveCriticalSection(&rec->tlsLock);
    return got;
}

JSBool socketRecv(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    int32_t size = kx4ArgInt32(api, cx, argc, argv, 0, kDefaultRecvSize);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    SocketRecord *rec = recordOf(cx, obj, "Socket.recv: Socket not initialized");
    if (!rec) return JS_FALSE;
    if (size <= 0 || (rec->type == kSsl && !rec->ssl)) {
        *rval = api->newStringN(cx, "", 0);
        return JS_TRUE;
    }
    char *buffer = size <= kMaxRecvSize ? static_cast<char *>(api->allocMemory(cx, static_cast<size_t>(size) + 1)) : nullptr;
    if (!buffer) {
        api->reportError(cx, "Socket.recv: Unable to allocate buffer");
        return JS_FALSE;
    }
    int got = -1;
    {
        Kx4Use use(&rec->inUse);
        // Plain sockets try once with the heap held (see send); only a recv
        // that must wait gives the heap up.
        if (rec->type != kSsl) {
            got = recv(rec->sock, buffer, size, 0);
            if (got < 0 && !wouldBlock()) got = 0;
        }
        if (got < 0) {
            Kx4HeapReleased released(api, cx);
            SocketWait waits(rec, true);
            if (rec->type == kSsl) {
                int sslError;
                got = tlsCall(rec, waits, &sslError, [buffer, size](SSL *ssl) { return SSL_read(ssl, buffer, size); });
                ERR_clear_error();
                if (got > 0) got = readAvailable(rec, buffer, got, size);
            } else {
                do got = recv(rec->sock, buffer, size, 0);
                while (got < 0 && wouldBlock() && waits.wait());
            }
            if (got < 0) got = 0;
        }
    }
    *rval = api->newStringN(cx, buffer, static_cast<size_t>(got));
    api->freeMemory(cx, buffer);
    return JS_TRUE;
}

// ---- UDP ------------------------------------------------------------------------

JSBool socketSendTo(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 3, "Socket.sendTo(<host/ip>, <port>, <data>)")) return JS_FALSE;
    const bool hasHost = argv[0] != JSVAL_VOID;
    const char *host = hasHost ? api->valueToString(cx, argv[0]) : nullptr;
    double portNumber = api->valueToNumber(cx, argv[1]);
    size_t length;
    const char *bytes = kx4ValueBytes(api, cx, argv[2], &length);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (!hasHost || !host) {
        api->reportError(cx, "Socket.sendTo: host is not defined");
        return JS_FALSE;
    }
    const int32_t port = kx4CheckPort(api, cx, "Socket.sendTo", portNumber);
    if (port < 0) return JS_FALSE;
    SocketRecord *rec = recordOf(cx, obj, "Socket.sendTo: Socket not initialized");
    if (!rec) return JS_FALSE;
    bool resolved = true;
    int sent = -1;
    int localPort = 0;
    {
        Kx4Use use(&rec->inUse);
        Kx4HeapReleased released(api, cx);
        SOCKET s = rec->sock;
        sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<u_short>(port));
        if (!strcmp(host, "*")) {
            sa.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            BOOL on = TRUE;
            setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
        } else {
            resolved = resolve(host, &sa.sin_addr);
        }
        if (resolved) {
            int n = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
            SocketWait waits(rec, true);
            do sent = sendto(s, bytes, n, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            while (sent < 0 && wouldBlock() && waits.wait());
            sockaddr_in local;
            int len = sizeof local;
            if (getsockname(s, reinterpret_cast<sockaddr *>(&local), &len) == 0) localPort = ntohs(local.sin_port);
        }
    }
    if (!resolved) {
        api->reportError(cx, "Socket.sendTo: Can't get host by name on '%s'", host);
        closeRecord(cx, obj, rec);
        return JS_FALSE;
    }
    kx4DefineResultNumber(api, cx, obj, "peerPort", localPort);
    *rval = api->newNumber(cx, sent);
    return JS_TRUE;
}

JSBool socketRecvFrom(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 2, "Socket.recvFrom(<host>, <port>)")) return JS_FALSE;
    const char *host = api->valueToString(cx, argv[0]);
    kx4ValueToInt32(api, cx, argv[1]);
    if (kx4ErrorPending(api, cx) || !host) return JS_FALSE;
    SocketRecord *rec = recordOf(cx, obj, "Socket.recvFrom: Socket not initialized");
    if (!rec) return JS_FALSE;
    kx4DefineResult(api, cx, obj, "host", argv[0]);
    kx4DefineResult(api, cx, obj, "port", argv[1]);
    char *buffer = static_cast<char *>(malloc(kDatagramMax + 1));
    if (!buffer) {
        api->reportError(cx, "Socket.recvFrom: Can't malloc");
        return JS_FALSE;
    }
    bool resolved = true;
    int got = 0;
    sockaddr_in from;
    memset(&from, 0, sizeof from);
    {
        Kx4Use use(&rec->inUse);
        Kx4HeapReleased released(api, cx);
        SOCKET s = rec->sock;
        in_addr ignored;
        // The host only has to resolve: it does not filter the sender.
        if (strcmp(host, "*") != 0) resolved = resolve(host, &ignored);
        if (resolved) {
            SocketWait waits(rec, true);
            int len;
            do {
                len = sizeof from;
                got = recvfrom(s, buffer, kDatagramMax, 0, reinterpret_cast<sockaddr *>(&from), &len);
            } while (got < 0 && wouldBlock() && waits.wait());
            if (got < 0) {
                got = 0;
                memset(&from, 0, sizeof from);
            }
        }
    }
    if (!resolved) {
        free(buffer);
        api->reportError(cx, "Socket.recvFrom: Can't get host by name on '%s'", host);
        closeRecord(cx, obj, rec);
        return JS_FALSE;
    }
    char ip[16];
    dotted(from.sin_addr, ip);
    JSObject *result = api->newObject(cx, nullptr);
    jsval data = api->newStringN(cx, buffer, static_cast<size_t>(got));
    free(buffer);
    if (!result) return JS_FALSE;
    kx4DefineResultString(api, cx, result, "ip", ip);
    kx4DefineResultNumber(api, cx, result, "port", ntohs(from.sin_port));
    kx4DefineResult(api, cx, result, "data", data);
    *rval = OBJECT_TO_JSVAL(result);
    return JS_TRUE;
}

// ---- Static functions -----------------------------------------------------------

JSBool socketGetHostName(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    char name[256] = "";
    {
        Kx4HeapReleased released(api, cx);
        if (gethostname(name, sizeof name) != 0) name[0] = 0;
    }
    *rval = api->newString(cx, name, nullptr);
    return JS_TRUE;
}

JSBool socketGetLocalAddress(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    char ip[16] = "";
    bool found = false;
    {
        Kx4HeapReleased released(api, cx);
        char name[256];
        in_addr a;
        if (gethostname(name, sizeof name) == 0 && resolve(name, &a)) {
            dotted(a, ip);
            found = true;
        }
    }
    if (found) *rval = api->newString(cx, ip, nullptr);
    return JS_TRUE;
}

JSBool socketGetHostInfos(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Socket.getHostInfos(<host>)")) return JS_FALSE;
    const char *host = api->valueToString(cx, argv[0]);
    if (kx4ErrorPending(api, cx) || !host) return JS_FALSE;
    const bool isAddress = isDottedAddress(host);
    bool found = false;
    char ip[16] = "";
    char name[1025] = "";
    {
        Kx4HeapReleased released(api, cx);
        in_addr a;
        if (!isAddress) {
            if (resolve(host, &a)) {
                dotted(a, ip);
                found = true;
            }
        } else {
            sockaddr_in sa;
            memset(&sa, 0, sizeof sa);
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = inet_addr(host);
            found = getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                                NI_NAMEREQD) == 0 &&
                    strcmp(name, host) != 0 && resolve(name, &a);
        }
    }
    JSObject *result = api->newObject(cx, nullptr);
    if (!result) return JS_FALSE;
    if (!isAddress) {
        kx4DefineResult(api, cx, result, "host", argv[0]);
        if (found) kx4DefineResultString(api, cx, result, "ip", ip);
    } else {
        if (found) kx4DefineResultString(api, cx, result, "host", name);
        kx4DefineResult(api, cx, result, "ip", argv[0]);
    }
    *rval = OBJECT_TO_JSVAL(result);
    return JS_TRUE;
}

// ---- createSSLCertificate -------------------------------------------------------

// With the heap released: a whole file into memory (malloc'd); null when it
// cannot be read.
char *readWholeFile(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    char *data = nullptr;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && *size < 0x1000000 && fseek(f, 0, SEEK_SET) == 0) {
        data = static_cast<char *>(malloc(static_cast<size_t>(*size) + 1));
        if (data && fread(data, 1, static_cast<size_t>(*size), f) != static_cast<size_t>(*size)) {
            free(data);
            data = nullptr;
        }
    }
    fclose(f);
    return data;
}

struct CertificateRequest {
    const char *keyFile, *outputFile, *password;
    const char *fields[4];  // CN, O, OU, C; null when absent
    double serial, notBefore, notAfter;
};

enum CertificateFailure { kCertOk, kCertOpen, kCertKey, kCertSeed, kCertMake, kCertWrite };

// With the heap released: the self-signed certificate in PEM form into
// *pem (malloc'd).
CertificateFailure makeCertificate(const CertificateRequest &r, char **pem, size_t *pemLength) {
    long keySize = 0;
    char *keyText = readWholeFile(r.keyFile, &keySize);
    if (!keyText) return kCertOpen;
    if (!tlsStartup()) {
        free(keyText);
        return kCertSeed;
    }
    BIO *keyBio = BIO_new_mem_buf(keyText, static_cast<int>(keySize));
    EVP_PKEY *key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, const_cast<char *>(r.password)) : nullptr;
    BIO_free(keyBio);
    OPENSSL_cleanse(keyText, static_cast<size_t>(keySize));
    free(keyText);
    if (!key) {
        ERR_clear_error();
        return kCertKey;
    }
    static const char *const names[4] = {"CN", "O", "OU", "C"};
    CertificateFailure failure = kCertMake;
    X509 *x = X509_new();
    X509_NAME *subject = X509_NAME_new();
    BIO *out = BIO_new(BIO_s_mem());
    bool ok = x && subject && out && X509_set_version(x, 2) &&
              ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(r.serial)) &&
              X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(r.notBefore)) &&
              X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(r.notAfter)) && X509_set_pubkey(x, key);
    for (int i = 0; ok && i < 4; i++) {
        if (r.fields[i])
            ok = X509_NAME_add_entry_by_txt(subject, names[i], MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char *>(r.fields[i]), -1, -1, 0) == 1;
    }
    ok = ok && X509_set_subject_name(x, subject) && X509_set_issuer_name(x, subject) &&
         X509_sign(x, key, EVP_sha256()) > 0 && PEM_write_bio_X509(out, x);
    if (ok) {
        char *data;
        long n = BIO_get_mem_data(out, &data);
        *pem = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (*pem) {
            memcpy(*pem, data, static_cast<size_t>(n));
            *pemLength = static_cast<size_t>(n);
            failure = kCertOk;
            if (r.outputFile) {
                FILE *f = fopen(r.outputFile, "w");
                if (!f || fwrite(*pem, 1, *pemLength, f) != *pemLength) failure = kCertWrite;
                if (f && fclose(f) != 0) failure = kCertWrite;
            }
        }
    }
    BIO_free(out);
    X509_NAME_free(subject);
    X509_free(x);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return failure;
}

JSBool socketCreateSSLCertificate(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    static const char usage[] = "Socket.createSSLCertificate(<certificat descriptor>)";
    if (!kx4RequireArgs(api, cx, argc, 1, usage)) return JS_FALSE;
    JSObject *d = kx4ArgOptionRecord(api, cx, argc, argv, 0, "Socket", "certificat descriptor", usage);
    if (!d) return JS_FALSE;
    CertificateRequest r;
    static const char *const names[4] = {"CN", "O", "OU", "C"};
    r.keyFile = api->getPropertyString(cx, d, "keyFile", "");
    r.outputFile = api->getPropertyString(cx, d, "outputFile", nullptr);
    r.password = api->getPropertyString(cx, d, "password", nullptr);
    for (int i = 0; i < 4; i++) r.fields[i] = api->getPropertyString(cx, d, names[i], nullptr);
    r.serial = api->getPropertyNumber(cx, d, "serial", 0);
    r.notBefore = api->getPropertyNumber(cx, d, "notBefore", 0);
    r.notAfter = api->getPropertyNumber(cx, d, "notAfter", kDefaultValidity);
    if (kx4ErrorPending(api, cx) || !r.keyFile) return JS_FALSE;
    // Out-of-range numbers: 0 rather than what a C conversion would make of them.
    double *numbers[3] = {&r.serial, &r.notBefore, &r.notAfter};
    for (double *n : numbers)
        if (!(*n == *n) || *n > 2147483647.0 || *n < -2147483648.0) *n = 0;
    char *pem = nullptr;
    size_t pemLength = 0;
    CertificateFailure failure;
    {
        Kx4HeapReleased released(api, cx);
        failure = makeCertificate(r, &pem, &pemLength);
    }
    switch (failure) {
    case kCertOk:
        break;
    case kCertOpen: api->reportError(cx, "createSSLCertificate: Unable to open file '%s'", r.keyFile); break;
    case kCertKey: api->reportError(cx, "createSSLCertificate: Unable to read private key '%s'", r.keyFile); break;
    case kCertSeed: api->reportError(cx, "createSSLCertificate: Random generator not seeded"); break;
    case kCertMake: api->reportError(cx, "createSSLCertificate: Unable to make certificate"); break;
    case kCertWrite: api->reportError(cx, "createSSLCertificate: Unable to write file '%s'", r.outputFile); break;
    }
    if (failure != kCertOk) {
        free(pem);
        return JS_FALSE;
    }
    *rval = api->newStringN(cx, pem, pemLength);
    free(pem);
    return JS_TRUE;
}

// ---- Class ------------------------------------------------------------------------

const JSFunctionSpec socketMethods[] = {
    JS_FS("connect", socketConnect, 3),
    JS_FS("bind", socketBind, 2),
    JS_FS("accept", socketAccept, 0),
    JS_FS("setTimeout", socketSetTimeout, 1),
    JS_FS("send", socketSend, 1),
    JS_FS("recv", socketRecv, 1),
    JS_FS("sendTo", socketSendTo, 3),
    JS_FS("recvFrom", socketRecvFrom, 3),
    JS_FS("close", socketClose, 0),
    JS_FS_END,
};

const JSFunctionSpec socketStatics[] = {
    JS_FS("getHostName", socketGetHostName, 0),
    JS_FS("getLocalAddress", socketGetLocalAddress, 0),
    JS_FS("getHostInfos", socketGetHostInfos, 1),
    JS_FS("createSSLCertificate", socketCreateSSLCertificate, 1),
    JS_FS_END,
};

void cleanupWinsock() { WSACleanup(); }

}  // namespace

// OpenSSL is linked into this DLL, so its own DllMain, which frees a
// thread's state (error queue, random generators) when the thread ends,
// is not there to do it: without this, every script thread that spoke TLS
// (a thread per HTTPS client) left some kilobytes behind. Threads that
// never used OpenSSL have nothing to free. A thread's wake event (made on
// its first wait on a socket) is closed here too.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wakeSlot = TlsAlloc();
        if (wakeSlot == TLS_OUT_OF_INDEXES) return FALSE;
    } else if (reason == DLL_THREAD_DETACH) {
        OPENSSL_thread_stop();
        HANDLE wake = static_cast<HANDLE>(TlsGetValue(wakeSlot));
        if (wake) CloseHandle(wake);
    }
    return TRUE;
}

KX4_MODULE_INIT {
    api = hostApi;
    socketProto = api->defineClass(cx, "Socket", socketConstruct, 0, nullptr, socketMethods, nullptr,
                                   socketStatics, socketFinalize);
    // accept gives its objects this prototype, whatever the script does
    // with Socket and its own objects meanwhile.
    if (socketProto) kx4KeepValue(api, cx, kKeptProto, OBJECT_TO_JSVAL(socketProto));
    static bool lockMade = false;
    if (!lockMade) {
        InitializeCriticalSection(&clientContextLock);
        lockMade = true;
    }
    if (!winsockStarted) {
        WSADATA data;
        if (WSAStartup(0x0101, &data) != 0) {
            api->reportError(cx, "Socket: WSAStartup() failed");
            return;
        }
        winsockStarted = true;
        atexit(cleanupWinsock);
    }
}
