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
#include <stdlib.h>
#include <string.h>

#include "socket.h"  // first: it brings windows.h before OpenSSL
#include "http_server.h"
#include "http_client.h"

#include <openssl/crypto.h>


namespace kx4net {

HostApi *api;
JSObject *socketProto;
const Kx4Class socketClass = {"Socket"};

namespace {

const char kKeptProto[] = "kx4net.Socket.prototype";  // keeps socketProto
bool winsockStarted;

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

}  // namespace kx4net

using namespace kx4net;

// OpenSSL is linked into this DLL, so its own DllMain, which frees a
// thread's state (error queue, random generators) when the thread ends,
// is not there to do it: without this, every script thread that spoke TLS
// (a thread per HTTPS client) left some kilobytes behind. Threads that
// never used OpenSSL have nothing to free. A thread's wake event (made on
// its first wait on a socket) is closed here too.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (!startWakeEvents()) return FALSE;
        startClientContexts();
    } else if (reason == DLL_THREAD_DETACH) {
        OPENSSL_thread_stop();
        endThreadWakeEvent();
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
    if (socketProto && !defineAsyncForms(cx)) return;
    // The http object (its server here; its client adds request and requestSync).
    if (socketProto && !http::defineHttp(cx)) return;
    if (!winsockStarted) {
        WSADATA data;
        if (WSAStartup(0x0101, &data) != 0) {
            api->reportError(cx, "Socket: WSAStartup() failed");
            return;
        }
        winsockStarted = true;
        atexit(cleanupWinsock);
    }
    defineHttpClient(cx);
}
