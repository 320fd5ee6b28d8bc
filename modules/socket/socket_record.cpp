/* The record behind each Socket object: made with its socket, detached by
 * close, freed by the last native that holds it. */
#include <string.h>

#include <initializer_list>

#include "socket.h"

namespace kx4net {

namespace {

// Bytes a TLS close reads off and drops (see destroyRecord).
const int kCloseDrainMax = 64 * 1024;

// What sets a socket's own event.
const long kNetworkEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

}  // namespace

// Waits for nothing: the socket is non-blocking, and a TLS session sends
// its close notification without waiting for the answer.
void destroyRecord(void *p) {
    SocketRecord *rec = static_cast<SocketRecord *>(p);
    endPendingConnect(rec);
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

// Detaches the record from obj (unless another close did), sets host,
// peer and port undefined, ends the waits on the socket, waits (heap
// released) for the natives still using it, and frees it, or leaves that
// to the last native that holds it.
void closeRecord(JSContext *cx, JSObject *obj, SocketRecord *rec) {
    if (kx4GetClassPrivate(api, cx, obj, &socketClass) != rec) return;
    api->setPrivate(cx, obj, 0);
    for (const char *name : {"host", "peer", "port"}) kx4DefineResult(api, cx, obj, name, JSVAL_VOID);
    rec->closing = 1;
    wakeWaiters(rec, nullptr);
    // An awaited wait (its thread's event loop watches the socket's event)
    // sees the close at its next try.
    SetEvent(rec->netEvent);
    { Kx4Change change(api, cx, &rec->inUse); }
    kx4ReleaseRecord(&rec->inUse);
}

SocketRecord *recordOf(JSContext *cx, JSObject *obj, const char *message) {
    return static_cast<SocketRecord *>(kx4CheckPrivate(api, cx, obj, &socketClass, message));
}

}  // namespace kx4net
