/* The server's I/O thread: one per listening server, holding no part of
 * the script heap. Non-blocking sockets and WSAPoll: each turn builds the
 * poll set from every connection (O(n), cheap at a thousand or so), waits,
 * then accepts, reads, parses, writes and applies the time limits.
 *
 * Why not IOCP: WSAPoll keeps one thread, one loop and no per-operation
 * state, and under wine every overlapped completion costs extra wine-server
 * round trips (the completion is queued by the server and fetched with
 * another call), where a readiness poll costs one per turn for all
 * connections and the reads and writes one each.
 *
 * Wine-server round trips per keep-alive request, in the common case: the
 * poll that sees the request, its recv, the SetEvent that wakes the script
 * and the event loop's wait (one each per wake: requests that arrive while
 * the script drains the queue share it), and the script thread's send of
 * the answer. Each recv and send is three calls under wine 8
 * (bench/http_calls.py counts them). */
#include <string.h>

#include "http_server.h"

namespace kx4net {
namespace http {

namespace {

const size_t kReadBuffer = 64 * 1024;
const int kAcceptsPerTurn = 64;
const int64_t kLingerMs = 2000;
// The longest poll: answers ended by the script thread (which wakes this
// one only when it must) start their connection's keep-alive time within it.
const int kMaxPollMs = 500;
// Each WSAPoll costs in proportion to the sockets it names (under wine,
// the wine server registers every one of them, about 2 us each): with a
// thousand idle keep-alive connections a poll of all of them costs some
// milliseconds. So while some connections are busy, most turns poll only
// those (and the listener and the wake pair), and every kFullPollMs one
// turn polls all: a request on a connection quiet for kHotMs then waits at
// most that long while the server is busy, and not at all when it is not
// (with nothing hot, every poll is a full one).
const int64_t kHotMs = 1000;
// Reports of misbehaving clients waiting for the script at most.
const size_t kMaxClientErrors = 4096;
const int64_t kFullPollMs = 20;

void closeSocketNow(SOCKET s) {
    if (s != INVALID_SOCKET) closesocket(s);
}

// The loopback pair that wakes the poll: the script thread sends a byte.
bool makeWakePair(SOCKET *recvSide, SOCKET *sendSide) {
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    if (l == INVALID_SOCKET) return false;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
    if (bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(l, 1) == 0 &&
        getsockname(l, reinterpret_cast<sockaddr *>(&sa), &len) == 0) {
        a = socket(AF_INET, SOCK_STREAM, 0);
        if (a != INVALID_SOCKET && connect(a, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
            b = accept(l, nullptr, nullptr);
    }
    closesocket(l);
    if (b == INVALID_SOCKET) {
        closeSocketNow(a);
        return false;
    }
    u_long on = 1;
    ioctlsocket(a, FIONBIO, &on);
    ioctlsocket(b, FIONBIO, &on);
    BOOL noDelay = TRUE;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
    *recvSide = b;
    *sendSide = a;
    return true;
}

// Closes a connection at once (I/O thread); swept from the list later.
void closeConnection(Server *s, Connection *c) {
    if (c->dead) return;
    c->dead = true;
    EnterCriticalSection(&s->lock);
    s->byId.erase(c->id);
    SSL *ssl = c->ssl;
    c->ssl = nullptr;
    LeaveCriticalSection(&s->lock);
    if (ssl) {
        ERR_clear_error();
        SSL_free(ssl);
        ERR_clear_error();
    }
    closeSocketNow(c->sock);
    c->sock = INVALID_SOCKET;
    if (c->counted) {
        InterlockedDecrement(&s->connections);
        auto it = s->perClient.find(c->addr);
        if (it != s->perClient.end() && --it->second <= 0) s->perClient.erase(it);
    }
}

// After the last answer went: the sending side ends, and bytes still
// coming are read and dropped until the peer closes (or kLingerMs), so
// the close does not reset the connection under the answer.
void startLinger(Server *s, Connection *c, int64_t now) {
    EnterCriticalSection(&s->lock);
    if (c->ssl) {
        ERR_clear_error();
        SSL_shutdown(c->ssl);
        ERR_clear_error();
    }
    LeaveCriticalSection(&s->lock);
    shutdown(c->sock, SD_SEND);
    c->state = kLingering;
    c->deadline = now + kLingerMs;
}

void acceptClients(Server *s, int64_t now) {
    for (int i = 0; i < kAcceptsPerTurn; i++) {
        sockaddr_in from;
        int fromLength = sizeof from;
        SOCKET client = accept(s->listener, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (client == INVALID_SOCKET) return;
        u_long on = 1;
        ioctlsocket(client, FIONBIO, &on);
        BOOL noDelay = TRUE;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
        Connection *c = new Connection();
        c->server = s;
        c->sock = client;
        c->addr = from.sin_addr.s_addr;
        c->port = ntohs(from.sin_port);
        dotted(from.sin_addr, c->address);
        c->id = s->nextId++ & 0x3fffffff;
        if (!c->id) c->id = s->nextId++ & 0x3fffffff;
        initParser(c);
        if (s->ctx) {
            c->ssl = SSL_new(s->ctx);
            if (!c->ssl || !SSL_set_fd(c->ssl, static_cast<int>(client))) {
                if (c->ssl) SSL_free(c->ssl);
                ERR_clear_error();
                closesocket(client);
                delete c;
                continue;
            }
            SSL_set_accept_state(c->ssl);
        }
        EnterCriticalSection(&s->lock);
        s->byId[c->id] = c;
        LeaveCriticalSection(&s->lock);
        s->conns.push_back(c);
        int &fromClient = s->perClient[c->addr];
        if (s->connections >= s->limits.maxConnections || fromClient >= s->limits.maxConnectionsPerClient) {
            if (!fromClient) s->perClient.erase(c->addr);
            // Answered 503 (over TLS once the handshake is done: the
            // first write makes it) and closed.
            answerFixed(c, 503);
            continue;
        }
        c->counted = true;
        fromClient++;
        InterlockedIncrement(&s->connections);
        int32_t t = s->limits.headersTimeout;
        c->state = kFresh;
        c->deadline = t > 0 ? now + t : 0;
        c->lastActive = now;
        c->accepted = now;
    }
}

// Reads what came (one read of the buffer's size: the poll tells again
// when more is there) and parses it.
void readFrom(Server *s, Connection *c, char *buffer) {
    if (c->ssl) {
        for (int turn = 0; turn < 8; turn++) {
            EnterCriticalSection(&s->lock);
            if (!c->ssl) {
                LeaveCriticalSection(&s->lock);
                return;
            }
            ERR_clear_error();
            int n = SSL_read(c->ssl, buffer, static_cast<int>(kReadBuffer));
            int e = n > 0 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, n);
            ERR_clear_error();
            // A write that waited for the handshake (a 503) goes now.
            if (c->out.size() > c->outOff && !flushLocked(c)) c->broken = true;
            bool more = n > 0 && SSL_pending(c->ssl) > 0;
            LeaveCriticalSection(&s->lock);
            if (n > 0) {
                c->lastActive = nowMs();
                c->bytesIn += static_cast<uint64_t>(n);
                if (c->state != kLingering) parseInput(c, buffer, static_cast<size_t>(n));
                if (c->dead) return;
                if (more) continue;
                return;  // the poll tells when more comes
            }
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
            c->peerClosed = true;  // closed, reset or a failed handshake
            return;
        }
        return;
    }
    int n = recv(c->sock, buffer, static_cast<int>(kReadBuffer), 0);
    if (n > 0) {
        c->lastActive = nowMs();
        c->bytesIn += static_cast<uint64_t>(n);
        if (c->state != kLingering) parseInput(c, buffer, static_cast<size_t>(n));
    } else if (n == 0 || !wouldBlock()) {
        c->peerClosed = true;
    }
}

// The turn's bookkeeping for one connection: answers that ended, closes,
// limits. Gives the poll events it wants (0: none), and lowers *next to
// its deadline.
short tend(Server *s, Connection *c, int64_t now, bool closing, int64_t *next) {
    EnterCriticalSection(&s->lock);
    c->answerEnded = false;
    bool owed = answersOwed(c);
    bool outLeft = c->out.size() > c->outOff;
    bool closeAfter = c->closeAfterFlush;
    bool broken = c->broken;
    bool paused = c->paused;
    // Before its handshake a TLS connection writes only as it reads (a 503
    // waits for the client's hello): waiting for writability would spin.
    bool handshaking = c->ssl && !SSL_is_init_finished(c->ssl);
    if (paused && c->seqNext - c->seqHead < 8) c->paused = paused = false;
    else paused = paused && !closeAfter;
    LeaveCriticalSection(&s->lock);
    if (broken) {
        closeConnection(s, c);
        return 0;
    }
    if (!paused && !c->unparsed.empty() && !c->readDone) {
        resumeParse(c);
        return tend(s, c, now, closing, next);
    }
    // Answered and sent: the keep-alive time starts (not before the last
    // byte left, however slowly the client reads).
    if (!owed && !outLeft && c->state == kWaiting) {
        c->state = kIdle;
        int32_t t = s->limits.keepAliveTimeout;
        c->deadline = t > 0 ? now + t : 0;
    }
    if (c->peerClosed) {
        // The peer closed (or reset) the connection: as Node's server does
        // by default, that ends it, with the answers still owed (their
        // writes then give false).
        if (c->state == kFresh && c->counted) reportClientError(c, 0, handshaking ? "tls" : "closed");
        closeConnection(s, c);
        return 0;
    }
    if (closing && c->state != kClosing && c->state != kLingering) {
        if (!owed && !outLeft) {
            closeConnection(s, c);
            return 0;
        }
        // Answers under way finish, then the connection closes.
        c->readDone = true;
        EnterCriticalSection(&s->lock);
        c->closeAfterFlush = closeAfter = true;
        LeaveCriticalSection(&s->lock);
    }
    if (closeAfter && !owed && !outLeft && c->state != kLingering) startLinger(s, c, now);
    if (c->deadline && now >= c->deadline) {
        switch (c->state) {
        case kHead:
        case kBody:
            answerFixed(c, 408);
            return tend(s, c, now, closing, next);
        case kWaiting:
            break;
        default:  // idle, fresh, a fixed answer nobody reads, lingering
            // Nothing was asked, so nothing is answered.
            if (c->state == kFresh && c->counted) reportClientError(c, 0, "timeout");
            closeConnection(s, c);
            return 0;
        }
    }
    if (c->deadline && (*next < 0 || c->deadline < *next)) *next = c->deadline;
    short events = 0;
    if ((!c->readDone && !paused) || c->state == kLingering || (c->ssl && c->state == kClosing)) events |= POLLRDNORM;
    if (outLeft && !handshaking) events |= POLLWRNORM;
    return events;
}

// Sets the script's event when something waits for it, once until the
// script has taken it.
void wakeScript(Server *s) {
    EnterCriticalSection(&s->lock);
    bool set = !s->eventSet && (!s->queue.empty() || !s->clientErrors.empty());
    if (set) s->eventSet = true;
    LeaveCriticalSection(&s->lock);
    if (set) SetEvent(s->requestEvent);
}

DWORD WINAPI ioThread(LPVOID param) {
    Server *s = static_cast<Server *>(param);
    char *buffer = new char[kReadBuffer];
    std::vector<WSAPOLLFD> fds;
    std::vector<Connection *> polled, cold;
    int64_t nextFull = 0;
    for (;;) {
        int64_t now = nowMs();
        EnterCriticalSection(&s->lock);
        bool stopping = s->stopping, closing = s->closing;
        LeaveCriticalSection(&s->lock);
        if (stopping) break;
        if (closing && s->listener != INVALID_SOCKET) {
            closesocket(s->listener);
            s->listener = INVALID_SOCKET;
        }
        fds.clear();
        polled.clear();
        WSAPOLLFD fd;
        fd.fd = s->wakeRecv;
        fd.events = POLLRDNORM;
        fd.revents = 0;
        fds.push_back(fd);
        if (s->listener != INVALID_SOCKET) {
            fd.fd = s->listener;
            fds.push_back(fd);
        }
        size_t first = fds.size();
        int64_t next = -1;
        size_t kept = 0;
        // Hot connections (bytes in the last kHotMs, or a request or an
        // answer under way) first, the quiet ones after them: see kFullPollMs.
        cold.clear();
        for (size_t i = 0; i < s->conns.size(); i++) {
            Connection *c = s->conns[i];
            short events = c->dead ? 0 : tend(s, c, now, closing, &next);
            if (c->dead) {
                delete c->req;
                delete c;
                continue;
            }
            s->conns[kept++] = c;
            if (events) {
                bool quiet = (c->state == kIdle || c->state == kFresh) && !(events & POLLWRNORM) &&
                             now - c->lastActive >= kHotMs;
                if (quiet) {
                    cold.push_back(c);
                    continue;
                }
                fd.fd = c->sock;
                fd.events = events;
                fds.push_back(fd);
                polled.push_back(c);
            }
        }
        s->conns.resize(kept);
        size_t hot = fds.size();
        for (Connection *c : cold) {
            fd.fd = c->sock;
            fd.events = POLLRDNORM;
            fds.push_back(fd);
            polled.push_back(c);
        }
        // Requests that tend's resumed parses queued.
        wakeScript(s);
        if (closing && s->conns.empty()) break;
        int timeout = kMaxPollMs;
        if (next >= 0 && next - now < timeout) timeout = next - now > 0 ? static_cast<int>(next - now) : 0;
        size_t count = fds.size();
        if (hot > first && hot < fds.size() && now < nextFull) {
            count = hot;
            if (nextFull - now < timeout) timeout = static_cast<int>(nextFull - now);
        } else {
            nextFull = now + kFullPollMs;
        }
        int n = WSAPoll(fds.data(), static_cast<ULONG>(count), timeout);
        if (n < 0) {
            Sleep(10);
            continue;
        }
        for (size_t i = count; i < fds.size(); i++) fds[i].revents = 0;
        now = nowMs();
        if (fds[0].revents) {
            char sink[256];
            while (recv(s->wakeRecv, sink, sizeof sink, 0) > 0) {
            }
            EnterCriticalSection(&s->lock);
            s->wakePending = false;
            LeaveCriticalSection(&s->lock);
        }
        if (first > 1 && fds[1].revents) acceptClients(s, now);
        for (size_t i = first; i < fds.size(); i++) {
            Connection *c = polled[i - first];
            short r = fds[i].revents;
            if (!r || c->dead) continue;
            if (r & POLLNVAL) {
                closeConnection(s, c);
                continue;
            }
            if (r & (POLLRDNORM | POLLHUP | POLLERR)) readFrom(s, c, buffer);
            if (!c->dead && (r & (POLLWRNORM | POLLERR | POLLHUP))) {
                EnterCriticalSection(&s->lock);
                if (c->out.size() > c->outOff && !flushLocked(c)) c->broken = true;
                LeaveCriticalSection(&s->lock);
            }
        }
        // One wake of the script per turn, and none while it has not
        // drained the queue since the last.
        wakeScript(s);
    }
    for (Connection *c : s->conns) {
        closeConnection(s, c);
        delete c->req;
        delete c;
    }
    s->conns.clear();
    if (s->listener != INVALID_SOCKET) {
        closesocket(s->listener);
        s->listener = INVALID_SOCKET;
    }
    delete[] buffer;
    EnterCriticalSection(&s->lock);
    s->ended = true;
    s->eventSet = true;
    LeaveCriticalSection(&s->lock);
    SetEvent(s->requestEvent);
    return 0;
}

}  // namespace

int64_t nowMs() { return static_cast<int64_t>(GetTickCount64()); }

// One count for every server of the process: a thread that serves several
// servers hands their requests and reports to the script in the order they
// came (an agent's log must not show a later client first).
static volatile LONG64 g_order = 0;

void queueRequest(Server *s, Request *r) {
    r->order = static_cast<uint64_t>(InterlockedIncrement64(&g_order));
    EnterCriticalSection(&s->lock);
    s->queue.push_back(r);
    LeaveCriticalSection(&s->lock);
}

void reportClientError(Connection *c, int status, const char *reason) {
    Server *s = c->server;
    if (!s->reportClientErrors) return;
    ClientError e;
    memcpy(e.address, c->address, sizeof e.address);
    e.port = c->port;
    e.status = status;
    e.reason = reason;
    e.bytes = c->bytesIn;
    e.order = static_cast<uint64_t>(InterlockedIncrement64(&g_order));
    EnterCriticalSection(&s->lock);
    // A script too busy to take them must not let a flood grow them
    // without bound: past the cap the newest are dropped.
    if (s->clientErrors.size() < kMaxClientErrors) s->clientErrors.push_back(e);
    LeaveCriticalSection(&s->lock);
}

bool startServer(Server *s, const char *host, int port, std::string *error) {
    char text[256];
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (host && *host && strcmp(host, "0.0.0.0") != 0 && strcmp(host, "*") != 0 && !resolve(host, &sa.sin_addr)) {
        snprintf(text, sizeof text, "http.listen: cannot resolve address '%s'", host);
        *error = text;
        return false;
    }
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    if (l == INVALID_SOCKET) {
        *error = "http.listen: cannot make a socket";
        return false;
    }
    BOOL on = TRUE;
    setsockopt(l, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    if (bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int e = WSAGetLastError();
        snprintf(text, sizeof text, "http.listen: port %d %s", port,
                 e == WSAEADDRINUSE || e == WSAEACCES ? "is in use" : "cannot be bound");
        if (host && *host) {
            size_t used = strlen(text);
            snprintf(text + used, sizeof text - used, " on '%s'", host);
        }
        *error = text;
        closesocket(l);
        return false;
    }
    if (listen(l, SOMAXCONN) != 0) {
        snprintf(text, sizeof text, "http.listen: cannot listen on port %d", port);
        *error = text;
        closesocket(l);
        return false;
    }
    u_long nonBlocking = 1;
    ioctlsocket(l, FIONBIO, &nonBlocking);
    sockaddr_in bound;
    int len = sizeof bound;
    if (getsockname(l, reinterpret_cast<sockaddr *>(&bound), &len) != 0) bound = sa;
    dotted(bound.sin_addr, s->boundAddress);
    s->boundPort = ntohs(bound.sin_port);
    if (!makeWakePair(&s->wakeRecv, &s->wakeSend)) {
        *error = "http.listen: cannot make the I/O thread's wake sockets";
        closesocket(l);
        return false;
    }
    s->listener = l;
    s->thread = CreateThread(nullptr, 0, ioThread, s, 0, nullptr);
    if (!s->thread) {
        *error = "http.listen: cannot start the I/O thread";
        closesocket(l);
        s->listener = INVALID_SOCKET;
        return false;
    }
    return true;
}

void stopServer(Server *s) {
    if (!s->thread) return;
    EnterCriticalSection(&s->lock);
    s->stopping = true;
    wakeLocked(s);
    LeaveCriticalSection(&s->lock);
    WaitForSingleObject(s->thread, INFINITE);
    CloseHandle(s->thread);
    s->thread = nullptr;
}

}  // namespace http
}  // namespace kx4net
