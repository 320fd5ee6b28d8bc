/* The server's natives, behind the script face http.js: create, listen,
 * take (the requests waiting), send (an answer's bytes), close, and the
 * watch of the server's request event by the thread's event loop.
 *
 * A server's state (Server) belongs to a hidden object of the script's
 * server; its finalizer stops the I/O thread and frees everything, so a
 * server that is closed or forgotten is freed with its object. While it
 * listens, the loop's watch of its event holds the script's server. */
#include <stdio.h>
#include <string.h>

#include "http_server.h"

namespace kx4 {
const char *httpScript();  // made from http.js
}

namespace kx4net {
namespace http {

namespace {

const Kx4Class serverClass = {"http.Server"};
JSObject *coreProto;
const char kKeptProto[] = "kx4net.http.core";

Server *serverOf(JSContext *cx, uintN argc, jsval *argv, const char *name) {
    if (argc < 1 || !kx4IsObject(argv[0])) {
        api->reportError(cx, "%s: not a server", name);
        return nullptr;
    }
    char message[128];
    snprintf(message, sizeof message, "%s: not a server", name);
    return static_cast<Server *>(kx4CheckPrivate(api, cx, JSVAL_TO_OBJECT(argv[0]), &serverClass, message));
}

void freeServer(Server *s) {
    stopServer(s);
    for (Request *r : s->queue) delete r;
    s->queue.clear();
    if (s->listener != INVALID_SOCKET) closesocket(s->listener);
    if (s->wakeRecv != INVALID_SOCKET) closesocket(s->wakeRecv);
    if (s->wakeSend != INVALID_SOCKET) closesocket(s->wakeSend);
    if (s->requestEvent) CloseHandle(s->requestEvent);
    if (s->ctx) SSL_CTX_free(s->ctx);
    DeleteCriticalSection(&s->lock);
    delete s;
}

void coreFinalize(JSContext *cx, JSObject *obj) {
    Server *s = static_cast<Server *>(kx4TakeClassPrivate(api, cx, obj, &serverClass));
    if (s) freeServer(s);
}

JSBool coreConstruct(JSContext *cx, JSObject *, uintN, jsval *, jsval *) {
    api->reportError(cx, "http: servers are made by http.createServer");
    return JS_FALSE;
}

bool readable(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// create({limits..., cert, key, minTLS}): the hidden object of a server.
// The script face has checked the options' types.
JSBool httpCreate(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    JSObject *opts = kx4ArgObject(argc, argv, 0);
    Limits limits;
    limits.headersTimeout = kx4FieldInt32(api, cx, opts, "headersTimeout", limits.headersTimeout);
    limits.requestTimeout = kx4FieldInt32(api, cx, opts, "requestTimeout", limits.requestTimeout);
    limits.keepAliveTimeout = kx4FieldInt32(api, cx, opts, "keepAliveTimeout", limits.keepAliveTimeout);
    limits.maxHeaderSize = kx4FieldInt32(api, cx, opts, "maxHeaderSize", limits.maxHeaderSize);
    limits.maxBodySize = kx4FieldInt32(api, cx, opts, "maxBodySize", limits.maxBodySize);
    limits.maxConnections = kx4FieldInt32(api, cx, opts, "maxConnections", limits.maxConnections);
    limits.maxConnectionsPerClient =
        kx4FieldInt32(api, cx, opts, "maxConnectionsPerClient", limits.maxConnectionsPerClient);
    limits.maxRequestsPerSocket = kx4FieldInt32(api, cx, opts, "maxRequestsPerSocket", limits.maxRequestsPerSocket);
    bool reportClientErrors = opts && api->getPropertyValue(cx, opts, "onClientError") != JSVAL_VOID;
    jsval certValue = opts ? api->getPropertyValue(cx, opts, "cert") : JSVAL_VOID;
    jsval keyValue = opts ? api->getPropertyValue(cx, opts, "key") : JSVAL_VOID;
    jsval minValue = opts ? api->getPropertyValue(cx, opts, "minTLS") : JSVAL_VOID;
    std::string cert = certValue == JSVAL_VOID ? "" : api->valueToString(cx, certValue);
    std::string key = keyValue == JSVAL_VOID ? "" : api->valueToString(cx, keyValue);
    const char *minText = minValue == JSVAL_VOID ? nullptr : api->valueToString(cx, minValue);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    int minVersion = tlsVersionOf(minText);
    if (!minVersion) {
        api->reportError(cx, "http.createServer: minTLS '%s' is not one of '1.0', '1.1', '1.2', '1.3'", minText);
        return JS_FALSE;
    }
    if (cert.empty() != key.empty()) {
        api->reportError(cx, "http.createServer: HTTPS needs both cert and key");
        return JS_FALSE;
    }
    SSL_CTX *ctx = nullptr;
    if (!cert.empty()) {
        const char *failure = nullptr;
        std::string file;
        if (!readable(cert.c_str())) failure = "cannot read the certificate file", file = cert;
        else if (!readable(key.c_str())) failure = "cannot read the key file", file = key;
        else if (!tlsStartup()) failure = "the random generator is not seeded";
        else if (!(ctx = makeContext(true, minVersion))) failure = "cannot make a TLS context";
        // An idle kept connection holds no TLS record buffers: they are
        // taken again when its next request comes (measured under wine: 29
        // KiB per idle TLS connection without, 22 with; the rest is
        // OpenSSL's state of the session).
        else if (!(SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS) & SSL_MODE_RELEASE_BUFFERS))
            failure = "cannot make a TLS context";
        else if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1)
            failure = "no PEM certificate in", file = cert;
        else if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            failure = "no PEM private key (without pass phrase) in", file = key;
        else if (SSL_CTX_check_private_key(ctx) != 1)
            failure = "the key does not match the certificate", file = key;
        ERR_clear_error();
        if (failure) {
            if (ctx) SSL_CTX_free(ctx);
            if (file.empty()) api->reportError(cx, "http.createServer: %s", failure);
            else api->reportError(cx, "http.createServer: %s '%s'", failure, file.c_str());
            return JS_FALSE;
        }
    }
    Server *s = new Server();
    s->kx4Class = &serverClass;
    s->limits = limits;
    s->reportClientErrors = reportClientErrors;
    s->ctx = ctx;
    InitializeCriticalSection(&s->lock);
    s->requestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    JSObject *core = s->requestEvent ? api->newObject(cx, coreProto) : nullptr;
    if (!core || !api->setPrivate(cx, core, s)) {
        freeServer(s);
        if (!kx4ErrorPending(api, cx)) api->reportError(cx, "http.createServer: out of resources");
        return JS_FALSE;
    }
    *rval = OBJECT_TO_JSVAL(core);
    return JS_TRUE;
}

// listen(core, port, address): [bound address, bound port].
JSBool httpListen(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    double portNumber = argc > 1 ? api->valueToNumber(cx, argv[1]) : 0;
    std::string host = argc > 2 && argv[2] != JSVAL_VOID ? api->valueToString(cx, argv[2]) : "";
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    int32_t port = kx4CheckPort(api, cx, "http.listen", portNumber);
    if (port < 0) return JS_FALSE;
    Server *s = serverOf(cx, argc, argv, "http.listen");
    if (!s) return JS_FALSE;
    if (s->thread || s->closing) {
        api->reportError(cx, "http.listen: the server listens already (or was closed)");
        return JS_FALSE;
    }
    std::string error;
    bool ok;
    {
        Kx4HeapReleased released(api, cx);
        ok = startServer(s, host.c_str(), port, &error);
    }
    if (!ok) {
        api->reportError(cx, "%s", error.c_str());
        return JS_FALSE;
    }
    jsval parts[2] = {api->newString(cx, s->boundAddress, nullptr), INT_TO_JSVAL(s->boundPort)};
    JSObject *result = api->newArray(cx, 2, parts);
    if (!result) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(result);
    return JS_TRUE;
}

const int kFields = 11;

// take(core, again): the requests waiting, kFields values each
// (connection, slot, method, url, headers as "name\0value\0...", body,
// minor version, address, port, keep-alive, order); null once the I/O thread has
// ended and nothing waits. With again, the caller promises to take once
// more before it waits: until a take gives nothing, the I/O thread does not
// set the event (under load the script drains the queue without a wake).
JSBool httpTake(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    bool again = argc > 1 && argv[1] == JSVAL_TRUE;
    Server *s = serverOf(cx, argc, argv, "http.take");
    if (!s) return JS_FALSE;
    std::vector<Request *> taken;
    EnterCriticalSection(&s->lock);
    taken.swap(s->queue);
    if (!again || taken.empty()) s->eventSet = false;
    bool ended = s->ended;
    LeaveCriticalSection(&s->lock);
    if (taken.empty() && ended) {
        *rval = JSVAL_NULL;
        return JS_TRUE;
    }
    std::vector<jsval> values(taken.size() * kFields);
    std::string headers;
    bool failed = false;
    for (size_t i = 0; i < taken.size(); i++) {
        Request *r = taken[i];
        jsval *v = &values[i * kFields];
        if (!failed) {
            headers.clear();
            for (const std::string &h : r->headers) {
                headers += h;
                headers += '\0';
            }
            v[0] = INT_TO_JSVAL(static_cast<int32_t>(r->connId));
            v[1] = api->newNumber(cx, r->seq);
            v[2] = api->newStringN(cx, r->method.data(), r->method.size());
            v[3] = api->newStringN(cx, r->url.data(), r->url.size());
            v[4] = api->newStringN(cx, headers.data(), headers.size());
            v[5] = api->newStringN(cx, r->body.data(), r->body.size());
            v[6] = INT_TO_JSVAL(r->versionMinor);
            v[7] = api->newString(cx, r->address, nullptr);
            v[8] = INT_TO_JSVAL(r->port);
            v[9] = BOOLEAN_TO_JSVAL(r->keepAlive);
            v[10] = api->newNumber(cx, static_cast<double>(r->order));
            if (kx4ErrorPending(api, cx)) failed = true;
        }
        delete r;
    }
    if (failed) return JS_FALSE;
    JSObject *result = api->newArray(cx, static_cast<intN>(values.size()), values.data());
    if (!result) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(result);
    return JS_TRUE;
}

const int kClientErrorFields = 6;

// takeClientErrors(core): what the server did with misbehaving clients
// since the last call, kClientErrorFields values each (address, port,
// status, reason, bytes, order).
JSBool httpTakeClientErrors(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    Server *s = serverOf(cx, argc, argv, "http.takeClientErrors");
    if (!s) return JS_FALSE;
    std::vector<ClientError> taken;
    EnterCriticalSection(&s->lock);
    taken.swap(s->clientErrors);
    LeaveCriticalSection(&s->lock);
    std::vector<jsval> values(taken.size() * kClientErrorFields);
    for (size_t i = 0; i < taken.size(); i++) {
        const ClientError &e = taken[i];
        jsval *v = &values[i * kClientErrorFields];
        v[0] = api->newString(cx, e.address, nullptr);
        v[1] = INT_TO_JSVAL(e.port);
        v[2] = INT_TO_JSVAL(e.status);
        v[3] = api->newString(cx, e.reason, nullptr);
        v[4] = api->newNumber(cx, static_cast<double>(e.bytes));
        v[5] = api->newNumber(cx, static_cast<double>(e.order));
        if (kx4ErrorPending(api, cx)) return JS_FALSE;
    }
    JSObject *result = api->newArray(cx, static_cast<intN>(values.size()), values.data());
    if (!result) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(result);
    return JS_TRUE;
}

// send(core, connection, slot, bytes, end, close): true while the
// connection is open (false: it closed, the bytes are dropped).
JSBool httpSend(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    int32_t id = argc > 1 ? kx4ValueToInt32(api, cx, argv[1]) : 0;
    double seqNumber = argc > 2 ? api->valueToNumber(cx, argv[2]) : 0;
    size_t length = 0;
    const char *bytes = argc > 3 ? kx4ValueBytesFor(api, cx, argv[3], &length, "http: res.write") : "";
    bool end = argc > 4 && argv[4] == JSVAL_TRUE;
    bool close = argc > 5 && argv[5] == JSVAL_TRUE;
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    Server *s = serverOf(cx, argc, argv, "http.send");
    if (!s) return JS_FALSE;
    uint32_t seq = static_cast<uint32_t>(seqNumber);
    bool open = false;
    EnterCriticalSection(&s->lock);
    auto it = s->byId.find(static_cast<uint32_t>(id));
    Connection *c = it == s->byId.end() ? nullptr : it->second;
    if (c && !c->broken) {
        open = true;
        if (s->closing) close = true;
        appendAnswer(c, seq, bytes, length, end, close);
        bool wake = false;
        if (c->out.size() > c->outOff) {
            // Nothing queued before it: the script thread sends itself.
            if (!flushLocked(c)) c->broken = true;
            wake = c->broken || c->out.size() > c->outOff;
        }
        if (c->answerEnded && (c->closeAfterFlush || c->paused)) wake = true;
        if (wake) wakeLocked(s);
    }
    LeaveCriticalSection(&s->lock);
    *rval = BOOLEAN_TO_JSVAL(open);
    return JS_TRUE;
}

// close(core): no new connections; idle ones close, the others after
// their answers.
JSBool httpClose(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    Server *s = serverOf(cx, argc, argv, "http.close");
    if (!s) return JS_FALSE;
    EnterCriticalSection(&s->lock);
    s->closing = true;
    if (!s->thread) s->ended = true;
    wakeLocked(s);
    LeaveCriticalSection(&s->lock);
    if (!s->thread) SetEvent(s->requestEvent);
    return JS_TRUE;
}

// connections(core): counted connections open now.
JSBool httpConnections(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    Server *s = serverOf(cx, argc, argv, "http.connections");
    if (!s) return JS_FALSE;
    *rval = INT_TO_JSVAL(static_cast<int32_t>(s->connections));
    return JS_TRUE;
}

// watch(core, callback): the thread's loop calls callback(true) each time
// requests wait (or the server ended), until unwatch.
JSBool httpWatch(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    Server *s = serverOf(cx, argc, argv, "http.watch");
    if (!s) return JS_FALSE;
    return kx4WatchEventRepeating(api, cx, s->requestEvent, argc > 1 ? argv[1] : JSVAL_VOID);
}

// unwatch(core): the loop no longer waits for the server.
JSBool httpUnwatch(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    Server *s = serverOf(cx, argc, argv, "http.unwatch");
    if (!s) return JS_FALSE;
    return kx4UnwatchEvent(api, cx, s->requestEvent);
}

// threadId(): the calling thread's id (the servers a thread listens on are
// drained together).
JSBool httpThreadId(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    *rval = api->newNumber(cx, static_cast<double>(GetCurrentThreadId()));
    return JS_TRUE;
}

const JSFunctionSpec kServerNatives[] = {
    JS_FS("create", httpCreate, 1),
    JS_FS("listen", httpListen, 3),
    JS_FS("take", httpTake, 2),
    JS_FS("send", httpSend, 6),
    JS_FS("takeClientErrors", httpTakeClientErrors, 1),
    JS_FS("close", httpClose, 1),
    JS_FS("connections", httpConnections, 1),
    JS_FS("watch", httpWatch, 2),
    JS_FS("unwatch", httpUnwatch, 1),
    JS_FS("threadId", httpThreadId, 0),
    JS_FS_END,
};

}  // namespace

bool defineHttp(JSContext *cx) {
    // The finalizer comes with a class's prototype: a class of its own,
    // whose constructor the script face removes from the global object.
    if (!coreProto) {
        coreProto = api->defineClass(cx, "kx4HttpCore", coreConstruct, 0, nullptr, nullptr, nullptr, nullptr,
                                     coreFinalize);
        if (!coreProto) return false;
        kx4KeepValue(api, cx, kKeptProto, OBJECT_TO_JSVAL(coreProto));
    }
    JSObject *natives = api->newObject(cx, nullptr);
    JSObject *global = api->getGlobalObject(cx);
    if (!natives || !api->defineFunctions(cx, natives, kServerNatives) ||
        !api->defineProperty(cx, global, "kx4HttpServerNatives", OBJECT_TO_JSVAL(natives), nullptr, nullptr, 0))
        return false;
    jsval ignored;
    return api->evaluateScript(cx, "kx4net", kx4::httpScript(), &ignored);
}

}  // namespace http
}  // namespace kx4net
