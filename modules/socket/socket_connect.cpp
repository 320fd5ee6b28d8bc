/* connect: TCP, and for "ssl" the TLS client session with what it checks
 * of the server. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "socket.h"  // first: it brings windows.h before OpenSSL

#include <openssl/x509.h>

#include "tls_trust.h"

namespace kx4net {

namespace {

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

// After a failed handshake: what went wrong, into tlsText.
const char *handshakeFailure(SocketRecord *rec, X509_STORE *trust, int sslError, char *tlsText, size_t tlsSize) {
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

// After the handshake: the server certificate's subject and fingerprint.
const char *readServerCertificate(SocketRecord *rec, char *tlsText, size_t tlsSize, char *subject,
                                  size_t subjectSize, char fingerprint[65]) {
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
    if (tlsCall(rec, waits, &sslError, [](SSL *ssl) { return SSL_connect(ssl); }) != 1)
        return handshakeFailure(rec, trust, sslError, tlsText, tlsSize);
    return readServerCertificate(rec, tlsText, tlsSize, subject, subjectSize, fingerprint);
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

}  // namespace

namespace {

// What connect and connectStart read from their arguments and object.
struct ConnectRequest {
    const char *host;
    int32_t port;
    const char *minText;
    const char *verify;
    int minVersion;
};

// Converts and checks connect's arguments and the object's options, and
// defines host and port. Null (an error pending; the record closed when
// the object was set up wrong) when it cannot go on.
SocketRecord *readConnectRequest(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, const char *usage,
                                 ConnectRequest *r) {
    if (!kx4RequireArgs(api, cx, argc, 2, usage)) return nullptr;
    r->host = api->valueToString(cx, argv[0]);
    double portNumber = api->valueToNumber(cx, argv[1]);
    jsval minValue = api->getPropertyValue(cx, obj, "minTLS");
    r->minText = minValue == JSVAL_VOID ? nullptr : api->valueToString(cx, minValue);
    jsval verifyValue = api->getPropertyValue(cx, obj, "verify");
    r->verify = verifyValue == JSVAL_VOID ? nullptr : api->valueToString(cx, verifyValue);
    if (kx4ErrorPending(api, cx) || !r->host) return nullptr;
    r->port = kx4CheckPort(api, cx, "Socket.connect", portNumber);
    if (r->port < 0) return nullptr;
    SocketRecord *rec = recordOf(cx, obj, "Socket.connect: Socket not initialized");
    if (!rec) return nullptr;
    // Another thread's connect or bind on this object is under way: its
    // session must not change under it.
    if (rec->settingUp) {
        api->reportError(cx, "Socket.connect: connect error on '%s'", r->host);
        return nullptr;
    }
    kx4DefineResult(api, cx, obj, "host", argv[0]);
    kx4DefineResult(api, cx, obj, "port", argv[1]);
    r->minVersion = tlsVersionOf(r->minText);
    if (rec->type == kSsl && !r->minVersion) {
        api->reportError(cx, "Socket.connect: Unknown minTLS '%s' on '%s'", r->minText, r->host);
        closeRecord(cx, obj, rec);
        return nullptr;
    }
    return rec;
}

// A failed connect: the message (its "%s" the TLS text and the host, or
// the host alone), and the object closed.
JSBool failConnect(JSContext *cx, JSObject *obj, SocketRecord *rec, const char *failure, const char *tlsText,
                   const char *host) {
    if (strstr(failure, "'%s' on")) api->reportError(cx, failure, tlsText, host);
    else api->reportError(cx, failure, host);
    closeRecord(cx, obj, rec);
    return JS_FALSE;
}

// A connect that went through: what it defines on the object.
void defineConnected(JSContext *cx, JSObject *obj, SocketRecord *rec, const char *subject, const char *fingerprint) {
    if (rec->type == kSsl) kx4DefineResultString(api, cx, obj, "ssl", subject);
    if (fingerprint[0]) kx4DefineResultString(api, cx, obj, "fingerprint", fingerprint);
    kx4DefineResultString(api, cx, obj, "ip", rec->address);
}

}  // namespace

JSBool socketConnect(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *) {
    ConnectRequest r;
    SocketRecord *rec = readConnectRequest(cx, obj, argc, argv, "Socket.connect(<host>, <port>)", &r);
    if (!rec) return JS_FALSE;
    const char *failure;  // the message, filled with the TLS text and host
    char tlsText[256] = "";
    char subject[512] = "";
    char fingerprint[65] = "";
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(r.port));
    {
        SettingUp settingUp(rec);
        Kx4Use use(&rec->inUse);
        Kx4HeapReleased released(api, cx);
        failure = connectRecord(rec, r.host, r.minVersion, r.verify, &sa, tlsText, sizeof tlsText, subject,
                                sizeof subject, fingerprint);
    }
    if (failure) return failConnect(cx, obj, rec, failure, tlsText, r.host);
    defineConnected(cx, obj, rec, subject, fingerprint);
    return JS_TRUE;
}

// ---- connectAsync -------------------------------------------------------------

// A connect under way between the tries of connectAsync. The record is
// marked settingUp meanwhile, as a blocking connect's is.
struct PendingConnect {
    std::string host;
    int minVersion;
    X509_STORE *trust;
    bool shaking;  // connected: the TLS handshake goes on
};

void endPendingConnect(SocketRecord *rec) {
    PendingConnect *p = rec->pending;
    if (!p) return;
    rec->pending = nullptr;
    rec->settingUp = false;
    if (p->trust) X509_STORE_free(p->trust);
    delete p;
}

namespace {

JSBool failPending(JSContext *cx, JSObject *obj, SocketRecord *rec, const char *failure, const char *tlsText) {
    std::string host = rec->pending ? rec->pending->host : std::string();
    endPendingConnect(rec);
    return failConnect(cx, obj, rec, failure, tlsText, host.c_str());
}

// One try of a pending connect, with the heap held: nothing here waits.
JSBool stepPending(JSContext *cx, JSObject *obj, SocketRecord *rec, jsval *rval) {
    PendingConnect *p = rec->pending;
    char tlsText[256] = "";
    char subject[512] = "";
    char fingerprint[65] = "";
    // No Kx4Use: the heap stays held, so no close can come meanwhile, and
    // a failure closes the record here.
    if (!p->shaking) {
        fd_set done, failed;
        FD_ZERO(&done);
        FD_ZERO(&failed);
        FD_SET(rec->sock, &done);
        FD_SET(rec->sock, &failed);
        timeval atOnce = {0, 0};
        if (select(0, nullptr, &done, &failed, &atOnce) == 0) {
            *rval = JSVAL_NULL;
            return JS_TRUE;
        }
        int err = 0, len = sizeof err;
        if (FD_ISSET(rec->sock, &failed) ||
            getsockopt(rec->sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0 || err != 0)
            return failPending(cx, obj, rec, "Socket.connect: connect error on '%s'", tlsText);
        sockaddr_in peer;
        int peerLength = sizeof peer;
        if (getpeername(rec->sock, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0)
            dotted(peer.sin_addr, rec->address);
        if (rec->type == kSsl) {
            if (const char *failure = startClientSession(rec, p->host.c_str(), p->minVersion, p->trust, tlsText,
                                                         sizeof tlsText))
                return failPending(cx, obj, rec, failure, tlsText);
            ResetEvent(rec->netEvent);  // see connectAndShake
            p->shaking = true;
        }
    }
    if (p->shaking) {
        EnterCriticalSection(&rec->tlsLock);
        ERR_clear_error();
        int r = SSL_connect(rec->ssl);
        int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(rec->ssl, r);
        LeaveCriticalSection(&rec->tlsLock);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            *rval = JSVAL_NULL;
            return JS_TRUE;
        }
        const char *failure = r == 1 ? readServerCertificate(rec, tlsText, sizeof tlsText, subject, sizeof subject,
                                                             fingerprint)
                                     : handshakeFailure(rec, p->trust, e, tlsText, sizeof tlsText);
        if (failure) return failPending(cx, obj, rec, failure, tlsText);
    }
    endPendingConnect(rec);
    defineConnected(cx, obj, rec, subject, fingerprint);
    *rval = JSVAL_TRUE;
    return JS_TRUE;
}

}  // namespace

JSBool socketConnectStart(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    JSObject *obj = socketArgument(argc, argv);
    if (!obj) {
        api->reportError(cx, "Socket.connect: Socket not initialized");
        return JS_FALSE;
    }
    ConnectRequest r;
    SocketRecord *rec = readConnectRequest(cx, obj, argc - 1, argv + 1, "Socket.connectAsync(<host>, <port>)", &r);
    if (!rec) return JS_FALSE;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(r.port));
    char tlsText[256] = "";
    const char *failure = nullptr;
    X509_STORE *trust = nullptr;
    bool connected = false;
    {
        // The look-up and the trust store wait (for a name server, for
        // files): they keep the thread, not the heap.
        SettingUp settingUp(rec);
        Kx4Use use(&rec->inUse);
        Kx4HeapReleased released(api, cx);
        if (!resolve(r.host, &sa.sin_addr)) failure = "Socket.connect: Can't get host by name on '%s'";
        else if (rec->type == kSsl && !tlsStartup()) failure = "Socket.connect: Random generator not seeded on '%s'";
        else if (rec->type == kSsl && r.verify && !(trust = trustStore(r.verify, tlsText, sizeof tlsText)))
            failure = "Socket.connect: SSL connect error '%s' on '%s'";
        else if (!(connected = connect(rec->sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) && !wouldBlock())
            failure = "Socket.connect: connect error on '%s'";
    }
    if (failure) {
        if (trust) X509_STORE_free(trust);
        return failConnect(cx, obj, rec, failure, tlsText, r.host);
    }
    rec->pending = new PendingConnect{r.host, r.minVersion, trust, false};
    rec->settingUp = true;
    return stepPending(cx, obj, rec, rval);
}

JSBool socketConnectStep(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    bool giveUp = argc > 1 && argv[1] == JSVAL_TRUE;
    JSObject *obj = socketArgument(argc, argv);
    SocketRecord *rec = obj ? recordOf(cx, obj, "Socket.connect: Socket not initialized") : nullptr;
    if (!rec) {
        if (!obj) api->reportError(cx, "Socket.connect: Socket not initialized");
        return JS_FALSE;
    }
    if (!rec->pending) {
        api->reportError(cx, "Socket.connect: connect error on '%s'", "");
        return JS_FALSE;
    }
    if (giveUp) return failPending(cx, obj, rec, "Socket.connect: connect error on '%s'", "");
    return stepPending(cx, obj, rec, rval);
}

}  // namespace kx4net
