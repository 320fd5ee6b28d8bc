/* The natives behind recvAsync and acceptAsync (socket_async.js): one try
 * that never waits, and the watch of the socket's event by the thread's
 * event loop. An awaited wait and a blocking one on the same socket from
 * two threads may take each other's wake-up: give a socket one kind. */
#include "socket.h"

namespace kx4 {
const char *socketAsyncScript();  // made from socket_async.js
}

namespace kx4net {

namespace {

SocketRecord *recordArgument(JSContext *cx, uintN argc, jsval *argv, const char *message) {
    JSObject *socket = socketArgument(argc, argv);
    if (!socket) {
        api->reportError(cx, "%s", message);
        return nullptr;
    }
    return recordOf(cx, socket, message);
}

// A socket closed while an awaited wait was on: true, and what the
// blocking form returns then in *rval.
// `again` is argument `at`.
bool closedMeanwhile(JSContext *cx, uintN argc, jsval *argv, uintN at, jsval *rval, jsval result) {
    JSObject *socket = socketArgument(argc, argv);
    if (!(argc > at && argv[at] == JSVAL_TRUE && socket && !kx4GetClassPrivate(api, cx, socket, &socketClass)))
        return false;
    *rval = result;
    return true;
}

// recvNow(socket, [maxSize], again): what has arrived (at most maxSize
// bytes), '' at the connection's end or an error, null while nothing has
// come. `again`: after a wait, when a close from elsewhere gives '' as it
// does to a blocking recv.
JSBool socketRecvNow(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    int32_t size = kx4ArgInt32(api, cx, argc, argv, 1, kDefaultRecvSize);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (closedMeanwhile(cx, argc, argv, 2, rval, api->newStringN(cx, "", 0))) return JS_TRUE;
    SocketRecord *rec = recordArgument(cx, argc, argv, "Socket.recvAsync: Socket not initialized");
    if (!rec) return JS_FALSE;
    if (size <= 0 || (rec->type == kSsl && !rec->ssl)) {
        *rval = api->newStringN(cx, "", 0);
        return JS_TRUE;
    }
    char *buffer = size <= kMaxRecvSize ? static_cast<char *>(api->allocMemory(cx, static_cast<size_t>(size) + 1)) : nullptr;
    if (!buffer) {
        api->reportError(cx, "Socket.recvAsync: Unable to allocate buffer");
        return JS_FALSE;
    }
    int got;
    bool waiting;
    {
        Kx4Use use(&rec->inUse);
        if (rec->type == kSsl) {
            EnterCriticalSection(&rec->tlsLock);
            ERR_clear_error();
            got = SSL_read(rec->ssl, buffer, size);
            int e = got > 0 ? SSL_ERROR_NONE : SSL_get_error(rec->ssl, got);
            ERR_clear_error();
            LeaveCriticalSection(&rec->tlsLock);
            waiting = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
            if (got > 0) got = readAvailableTls(rec, buffer, got, size);
        } else {
            got = recv(rec->sock, buffer, size, 0);
            waiting = got < 0 && wouldBlock();
        }
    }
    if (waiting && !rec->closing) *rval = JSVAL_NULL;
    else *rval = api->newStringN(cx, buffer, got > 0 ? static_cast<size_t>(got) : 0);
    api->freeMemory(cx, buffer);
    return JS_TRUE;
}

// acceptNow(listener, again): the next client's Socket, or null when none
// waits. After a wait (`again`) a close ends it as it ends accept.
JSBool socketAcceptNow(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    jsval ignored;
    if (closedMeanwhile(cx, argc, argv, 1, &ignored, JSVAL_VOID)) {
        api->reportError(cx, "Socket.accept: Accept error");
        return JS_FALSE;
    }
    SocketRecord *rec = recordArgument(cx, argc, argv, "Socket.acceptAsync: Socket not initialized");
    if (!rec) return JS_FALSE;
    sockaddr_in from;
    int fromLength = sizeof from;
    SOCKET client;
    {
        Kx4Use use(&rec->inUse);
        client = accept(rec->sock, reinterpret_cast<sockaddr *>(&from), &fromLength);
    }
    if (client == INVALID_SOCKET && wouldBlock()) {
        *rval = JSVAL_NULL;
        return JS_TRUE;
    }
    return wrapClient(cx, JSVAL_TO_OBJECT(argv[0]), rec, client, from, rval);
}

// watch(socket, callback, timed): the thread's loop calls callback(true)
// at the socket's next event, or callback(false) after its time-out when
// timed.
JSBool socketWatch(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    bool timed = argc > 2 && argv[2] == JSVAL_TRUE;
    SocketRecord *rec = recordArgument(cx, argc, argv, "Socket: Socket not initialized");
    if (!rec) return JS_FALSE;
    return kx4WatchEvent(api, cx, rec->netEvent, timed ? rec->timeoutMs : 0, argc > 1 ? argv[1] : JSVAL_VOID);
}

const JSFunctionSpec kAsyncNatives[] = {
    JS_FS("recvNow", socketRecvNow, 3),
    JS_FS("acceptNow", socketAcceptNow, 2),
    JS_FS("watch", socketWatch, 3),
    JS_FS("connectStart", socketConnectStart, 3),
    JS_FS("connectStep", socketConnectStep, 2),
    JS_FS_END,
};

}  // namespace

JSObject *socketArgument(uintN argc, jsval *argv) {
    return argc > 0 && kx4IsObject(argv[0]) ? JSVAL_TO_OBJECT(argv[0]) : nullptr;
}

bool defineAsyncForms(JSContext *cx) {
    JSObject *natives = api->newObject(cx, nullptr);
    JSObject *global = api->getGlobalObject(cx);
    if (!natives || !api->defineFunctions(cx, natives, kAsyncNatives) ||
        !api->defineProperty(cx, global, "kx4SocketAsyncNatives", OBJECT_TO_JSVAL(natives), nullptr, nullptr, 0))
        return false;
    jsval ignored;
    return api->evaluateScript(cx, "kx4net", kx4::socketAsyncScript(), &ignored);
}

}  // namespace kx4net
