/* connect: TCP, and for "ssl" the TLS client session with what it checks
 * of the server. */
#include <stdio.h>
#include <string.h>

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

}  // namespace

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

}  // namespace kx4net
