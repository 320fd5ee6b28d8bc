/* What the files of kx4net.dll share: the record behind a Socket object,
 * the waits on its socket, TLS contexts, look-ups, and the natives the
 * class tables list. */
#ifndef KX4NET_SOCKET_H
#define KX4NET_SOCKET_H

#include <stddef.h>
#include <stdint.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "kx4.h"

namespace kx4net {

extern HostApi *api;
extern JSObject *socketProto;  // what accept gives its new objects
extern const Kx4Class socketClass;

enum SocketType { kNone = 0, kTcp = 1, kSsl = 2, kUdp = 3 };

// ---- Records (socket_record.cpp) ---------------------------------------------

// A thread waiting on a socket, listed in the socket's record.
struct Waiter {
    HANDLE wake;  // the thread's own event (see threadWakeEvent)
    Waiter *next;
};

// The private data of a Socket object. From the process heap, so that the
// finalizer frees it without the engine. Natives use the socket with the
// heap released under the rules of Kx4InUse (kx4.h); close detaches the
// record, sets `closing` and wakes the waiters, then waits for the natives
// still using it.
struct SocketRecord {
    const Kx4Class *kx4Class;  // &socketClass
    int type;
    SOCKET sock;
    HANDLE netEvent;           // auto-reset, set by the socket's network events
    int timeoutMs;             // 0: waits have no limit
    char address[16];          // the peer's dotted address
    SSL_CTX *ctx;
    SSL *ssl;
    CRITICAL_SECTION tlsLock;  // one TLS call at a time on `ssl`
    CRITICAL_SECTION waitLock; // guards `waiters`
    Waiter *waiters;           // the threads waiting on this socket now
    bool settingUp;            // a connect or bind is under way (they change ctx and ssl)
    struct PendingConnect *pending;  // connectAsync's state between its tries
    volatile LONG closing;     // a close began: waits end, and none begins
    Kx4InUse inUse;
};

// Frees a record and what it holds.
void destroyRecord(void *p);
// A record for socket s, which it then owns; null (with s closed) when
// the record or the socket's event cannot be made.
SocketRecord *newRecord(int type, SOCKET s);
// close(), and the failure path of connect, bind, sendTo and recvFrom.
void closeRecord(JSContext *cx, JSObject *obj, SocketRecord *rec);
SocketRecord *recordOf(JSContext *cx, JSObject *obj, const char *message);

// Marks a connect or bind under way; cleared before a failure closes the
// record.
class SettingUp {
  public:
    explicit SettingUp(SocketRecord *rec) : rec_(rec) { rec_->settingUp = true; }
    ~SettingUp() { rec_->settingUp = false; }
    SettingUp(const SettingUp &) = delete;
    SettingUp &operator=(const SettingUp &) = delete;

  private:
    SocketRecord *rec_;
};

// ---- Waiting (socket_wait.cpp) -----------------------------------------------

// The last socket call failed only because it would have had to wait.
bool wouldBlock();
// Sets the own event of every thread waiting on rec but one.
void wakeWaiters(SocketRecord *rec, const Waiter *except);
// A send buffer that takes a script's usual send in one call.
void setSendBuffer(SOCKET s);
// Process attach and thread detach of the DLL: the slot of each thread's
// wake event, and closing it.
bool startWakeEvents();
void endThreadWakeEvent();

// One native's waits on a socket, with the heap released. Made before the
// native's first try of its operation, it lists the thread in the record:
//
//   SocketWait waits(rec, true);
//   do n = recv(...); while (n < 0 && wouldBlock() && waits.wait());
//
// wait() sleeps until the socket's event or the thread's own is set, the
// time-out passes (counted from the SocketWait's making) or a close
// begins; true means "try again".
class SocketWait {
  public:
    SocketWait(SocketRecord *rec, bool timed);
    ~SocketWait();
    SocketWait(const SocketWait &) = delete;
    SocketWait &operator=(const SocketWait &) = delete;

    bool wait();
    // Waits for `done`, the event of an overlapped operation, or a close:
    // true when done.
    bool waitDone(HANDLE done);
    // After a connect that would block: true once it is done, refused or
    // not (SO_ERROR tells).
    bool waitConnected();

  private:
    SocketRecord *rec_;
    ULONGLONG start_;
    bool timed_;
    Waiter self_;
};

// ---- TLS (tls_context.cpp) ---------------------------------------------------

// The library is started and its random pool seeded; false when it is not.
bool tlsStartup();
// minTLS of the object: "1.0", "1.1", "1.2" (the default, for null) or
// "1.3"; 0 for any other text.
int tlsVersionOf(const char *text);
// A new context for any version from `minVersion` up.
SSL_CTX *makeContext(bool server, int minVersion);
// The client context of `minVersion`, shared; the caller holds a reference
// of its own.
SSL_CTX *sharedClientContext(int minVersion);
void startClientContexts();
// The oldest queued TLS error as text, or what the session said instead.
void tlsErrorText(int sslError, char *out, size_t size);

// With the heap released: one TLS call (SSL_read, SSL_write, SSL_connect,
// SSL_accept), repeated while `waits` lets it wait for the socket.
// Gives the call's result and, through *sslError, SSL_get_error of the last
// try.
template <typename Call>
int tlsCall(SocketRecord *rec, SocketWait &waits, int *sslError, Call call) {
    for (;;) {
        EnterCriticalSection(&rec->tlsLock);
        ERR_clear_error();
        int r = call(rec->ssl);
        int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(rec->ssl, r);
        LeaveCriticalSection(&rec->tlsLock);
        *sslError = e;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return r;
        if (!waits.wait()) return -1;
    }
}

// With the heap released, after a TLS read gave `got` bytes: adds what has
// already arrived, whole records up to `size`, without waiting
// (socket_stream.cpp).
int readAvailableTls(SocketRecord *rec, char *buffer, int got, int size);

// ---- Look-ups (socket_lookup.cpp) --------------------------------------------

// With the heap released: the first IPv4 address of a name or dotted text.
bool resolve(const char *host, in_addr *addr);
void dotted(in_addr a, char out[16]);
// Only digits and dots, at most three digits between dots, exactly three dots.
bool isDottedAddress(const char *s);

// ---- The natives -------------------------------------------------------------

// recv's sizes: the default, and more than a script string can hold (the
// heap is 32 MiB), refused at once.
const int32_t kDefaultRecvSize = 4000;
const int32_t kMaxRecvSize = 0x2000000;

// The object in argument 0 of the promise forms' natives (their socket),
// or null when it is none (socket_async.cpp).
JSObject *socketArgument(uintN argc, jsval *argv);

// accept's end: the new Socket for a client of the listener obj (rec) that
// accept() gave (INVALID_SOCKET: the accept failed), into *rval.
JSBool wrapClient(JSContext *cx, JSObject *obj, SocketRecord *rec, SOCKET client, const sockaddr_in &from,
                  jsval *rval);
// The promise forms (socket_async.cpp): defined on the prototype by a
// script of the module.
bool defineAsyncForms(JSContext *cx);
// connectAsync's two natives (socket_connect.cpp): connectStart(socket,
// host, port) and connectStep(socket, [giveUp]) give true once connected,
// null while it must wait, and throw connect's errors (closing the socket).
JSBool socketConnectStart(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketConnectStep(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
// Frees connectAsync's state of a record.
void endPendingConnect(SocketRecord *rec);

JSBool socketConnect(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketBind(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketAccept(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketSetTimeout(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketSend(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketRecv(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketSendTo(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketRecvFrom(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketGetHostName(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketGetLocalAddress(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketGetHostInfos(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);
JSBool socketCreateSSLCertificate(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);

}  // namespace kx4net

#endif
