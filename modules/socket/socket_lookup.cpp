/* Names and addresses: look-ups for every operation, and the Socket
 * class's getHostName, getLocalAddress and getHostInfos. */
#include <stdio.h>
#include <string.h>

#include "socket.h"

namespace kx4net {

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

// ---- The static functions of Socket ----------------------------------------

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

}  // namespace kx4net
