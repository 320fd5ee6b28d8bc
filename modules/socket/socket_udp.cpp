/* sendTo and recvFrom: UDP datagrams. */
#include <stdlib.h>
#include <string.h>

#include "socket.h"

namespace kx4net {

namespace {
const int kDatagramMax = 65535;
}  // namespace

JSBool socketSendTo(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 3, "Socket.sendTo(<host/ip>, <port>, <data>)")) return JS_FALSE;
    const bool hasHost = argv[0] != JSVAL_VOID;
    const char *host = hasHost ? api->valueToString(cx, argv[0]) : nullptr;
    double portNumber = api->valueToNumber(cx, argv[1]);
    size_t length;
    const char *bytes = kx4ValueBytesFor(api, cx, argv[2], &length, "Socket.sendTo");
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

}  // namespace kx4net
