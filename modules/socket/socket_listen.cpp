/* bind and accept: listening sockets (TCP and TLS) and bound UDP ones, and
 * the clients a listener hands out. */
#include <string.h>
#include <mswsock.h>

#include "socket.h"

namespace kx4net {

namespace {

const int kListenBacklog = 10;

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

}  // namespace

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
            // The port is this socket's alone: with SO_REUSEADDR another
            // local program could bind it too and take the server's
            // clients or datagrams. (Windows needs no such option to
            // listen again at once after a restart: connections left in
            // TIME_WAIT do not hold the port.)
            BOOL on = TRUE;
            setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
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
    return wrapClient(cx, obj, rec, client, from, rval);
}

JSBool wrapClient(JSContext *cx, JSObject *obj, SocketRecord *rec, SOCKET client, const sockaddr_in &from,
                  jsval *rval) {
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

}  // namespace kx4net
