/* Waiting on a socket with the heap released: the socket's own network
 * event, each thread's wake event, and the list of threads waiting.
 *
 * The socket's event resets itself as it wakes one waiter, which saves a
 * call per wait; since several threads may wait on one socket, that one
 * sets the others' own events, so they try again too. A thread listed
 * before its try misses nothing: an event that comes after the try either
 * wakes it or is passed on to it. */
#include "socket.h"

namespace kx4net {

namespace {

const int kSendBuffer = 256 * 1024;

ULONGLONG now() { return GetTickCount64(); }

// Every thread that waits on sockets has an event of its own (auto-reset),
// made on its first wait and closed when the thread ends (DllMain).
DWORD wakeSlot = TLS_OUT_OF_INDEXES;

HANDLE threadWakeEvent() {
    HANDLE wake = static_cast<HANDLE>(TlsGetValue(wakeSlot));
    if (!wake) {
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (wake) TlsSetValue(wakeSlot, wake);
    }
    return wake;
}

}  // namespace

bool startWakeEvents() {
    wakeSlot = TlsAlloc();
    return wakeSlot != TLS_OUT_OF_INDEXES;
}

void endThreadWakeEvent() {
    HANDLE wake = static_cast<HANDLE>(TlsGetValue(wakeSlot));
    if (wake) CloseHandle(wake);
}

void wakeWaiters(SocketRecord *rec, const Waiter *except) {
    EnterCriticalSection(&rec->waitLock);
    for (Waiter *w = rec->waiters; w; w = w->next)
        if (w != except) SetEvent(w->wake);
    LeaveCriticalSection(&rec->waitLock);
}

bool wouldBlock() {
    int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}

SocketWait::SocketWait(SocketRecord *rec, bool timed) : rec_(rec), start_(now()), timed_(timed) {
    self_.wake = threadWakeEvent();
    EnterCriticalSection(&rec_->waitLock);
    self_.next = rec_->waiters;
    rec_->waiters = &self_;
    LeaveCriticalSection(&rec_->waitLock);
}

SocketWait::~SocketWait() {
    EnterCriticalSection(&rec_->waitLock);
    Waiter **p = &rec_->waiters;
    while (*p != &self_) p = &(*p)->next;
    *p = self_.next;
    LeaveCriticalSection(&rec_->waitLock);
}

bool SocketWait::wait() {
    if (!self_.wake || rec_->closing) return false;
    DWORD limit = INFINITE;
    if (timed_ && rec_->timeoutMs > 0) {
        ULONGLONG spent = now() - start_;
        if (spent >= static_cast<ULONGLONG>(rec_->timeoutMs)) return false;
        limit = static_cast<DWORD>(rec_->timeoutMs - spent);
    }
    HANDLE events[2] = {rec_->netEvent, self_.wake};
    DWORD r = WaitForMultipleObjects(2, events, FALSE, limit);
    if (r == WAIT_OBJECT_0) {
        wakeWaiters(rec_, &self_);
    } else if (r != WAIT_OBJECT_0 + 1) {
        return false;  // the time-out, or a wait that failed
    }
    return !rec_->closing;
}

bool SocketWait::waitDone(HANDLE done) {
    for (;;) {
        if (!self_.wake || rec_->closing) return false;
        HANDLE events[2] = {done, self_.wake};
        DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) return true;
        if (r != WAIT_OBJECT_0 + 1) return false;
    }
}

bool SocketWait::waitConnected() {
    while (wait()) {
        fd_set done, failed;
        FD_ZERO(&done);
        FD_ZERO(&failed);
        FD_SET(rec_->sock, &done);
        FD_SET(rec_->sock, &failed);
        timeval at_once = {0, 0};
        if (select(0, nullptr, &done, &failed, &at_once) != 0) return true;
    }
    return false;
}

// Large enough that a script's usual send (up to 64 KiB and more) goes in
// one call, without a wait. (The event select of newRecord makes the
// socket non-blocking: under wine each socket call is a server round trip,
// and a handshake makes enough of them.)
void setSendBuffer(SOCKET s) {
    int size = kSendBuffer;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&size), sizeof size);
}

}  // namespace kx4net
