/* setTimeout, send and recv: a connected or accepted socket's stream,
 * plain or TLS. */
#include <math.h>
#include <string.h>

#include "socket.h"

namespace kx4net {

namespace {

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

// With the heap released, after a TLS read gave `got` bytes: adds what the
// session has already decrypted and what the socket already holds, whole
// records up to `size`, without waiting. A bulk reader then takes 64 KiB
// per call instead of one 16 KiB record.
}  // namespace

int readAvailableTls(SocketRecord *rec, char *buffer, int got, int size) {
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

JSBool socketSend(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Socket.send(<data>)")) return JS_FALSE;
    size_t length;
    const char *bytes = kx4ValueBytesFor(api, cx, argv[0], &length, "Socket.send");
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
        // that must wait gives the heap up. A server thread's recv starts
        // its next request: when other threads wait, they go first, or a
        // client quick enough to have its next request ready would keep
        // the heap for its thread.
        kx4PassHeapIfWanted(api, cx);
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
                if (got > 0) got = readAvailableTls(rec, buffer, got, size);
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

}  // namespace kx4net
