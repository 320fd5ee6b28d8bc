/* The HTTP server of kx4net.dll (docs/http.md): what its files share.
 *
 * One native I/O thread per listening server (http_io.cpp) owns the
 * sockets: it accepts, reads, runs TLS, parses with llhttp
 * (http_connection.cpp), applies the limits and answers bad and slow
 * clients itself. Complete requests go to the server's queue, and an
 * auto-reset event wakes the event loop of the script thread that called
 * listen; the script face (http.js) drains the whole queue per wake and
 * calls the handler. Answers come back through one native
 * (http_response.cpp), which appends them to their connection's output in
 * request order. The I/O thread never touches the engine; the natives
 * touch the connections only under the server's lock. */
#ifndef KX4NET_HTTP_SERVER_H
#define KX4NET_HTTP_SERVER_H

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "socket.h"  // first: it brings windows.h before OpenSSL

#include <llhttp.h>

namespace kx4net {
namespace http {

struct Server;

struct Limits {
    int32_t headersTimeout = 60000;
    int32_t requestTimeout = 300000;
    int32_t keepAliveTimeout = 5000;
    int32_t maxHeaderSize = 16384;
    int32_t maxBodySize = 1048576;
    int32_t maxConnections = 1000;
    int32_t maxConnectionsPerClient = 64;
    int32_t maxRequestsPerSocket = 0;
};

// One complete request, from the I/O thread to the script.
struct Request {
    uint32_t connId = 0;
    uint32_t seq = 0;
    std::string method, url, body;
    std::vector<std::string> headers;  // lower-case name, value, name, value, ...
    int versionMinor = 1;
    bool keepAlive = true;
    bool head = false;
    uint64_t order = 0;          // when it was queued, among all servers' requests and reports
    char address[16] = "";
    uint16_t port = 0;
};

// A client the server answered or closed on its own (onClientError).
struct ClientError {
    char address[16] = "";
    uint16_t port = 0;
    int status = 0;              // the answer's status; 0: closed unanswered
    const char *reason = "";     // a static text: "timeout", "bad request", ...
    uint64_t bytes = 0;          // bytes of requests it had sent
    uint64_t order = 0;          // when it was queued, among all servers' requests and reports
};

// An answer to a request after an earlier one that is not finished yet:
// held until the earlier ones end.
struct Held {
    std::string data;
    bool ended = false;
    bool close = false;
};

enum ConnState {
    kFresh,      // no byte of a request yet (first request: headersTimeout from accept)
    kIdle,       // kept alive after an answer, no byte of the next request yet
    kHead,       // reading a request's head
    kBody,       // reading its body
    kWaiting,    // the request went to the script; reading stops only when many wait
    kClosing,    // the last answer is owed or on its way; then it lingers
    kLingering,  // the last answer went: reading and dropping until the peer closes
};

// One client connection. Fields marked (io) belong to the I/O thread; the
// others are guarded by the server's lock.
struct Connection {
    Server *server = nullptr;    // (io)
    SOCKET sock = INVALID_SOCKET;
    uint32_t id = 0;
    uint32_t addr = 0;           // (io) the peer, network order (per-client count)
    uint16_t port = 0;           // (io)
    char address[16] = "";       // (io)
    SSL *ssl = nullptr;          // under the lock (both threads write through it)
    bool counted = false;        // (io) in the connection and per-client counts

    // (io) parsing
    llhttp_t parser;
    ConnState state = kFresh;
    int64_t deadline = 0;        // (io) ms of the clock: the current state's limit (0: none)
    int64_t accepted = 0;        // (io) when the connection was accepted
    int64_t started = 0;         // (io) when the current request began (the first: accepted)
    size_t headBytes = 0;        // (io) bytes of the head so far
    Request *req = nullptr;      // (io) the request being read
    bool lastWasValue = false;   // (io) the last header callback was a value
    int64_t lastActive = 0;      // (io) when bytes last came or went (the poll's hot set)
    bool readDone = false;       // (io) no more requests are read from this connection
    bool peerClosed = false;     // (io)
    bool dead = false;           // (io) closed: swept at the turn's start
    int fail = 0;                // (io) the status a callback refused the request with
    std::string unparsed;        // (io) bytes read but not parsed while paused
    uint32_t requests = 0;       // (io) requests read (maxRequestsPerSocket)
    uint64_t bytesIn = 0;        // (io) bytes of requests read (TLS: after decryption)

    // shared, under the server's lock
    uint32_t seqNext = 0;        // the next request's slot (written by the I/O thread)
    uint32_t seqHead = 0;        // the slot whose answer goes to the wire now
    std::string out;             // bytes to send, from outOff
    size_t outOff = 0;
    std::map<uint32_t, Held> held;  // answers of later slots
    bool closeAfterFlush = false;   // close once `out` is sent and no answer is owed
    bool hasLast = false;           // an answer that closes the connection ended: slot lastSeq
    uint32_t lastSeq = 0;           // answers of later slots are dropped
    bool answerEnded = false;       // an answer ended since the I/O thread last looked
    bool paused = false;            // parsing stopped: too many requests wait (written by the I/O thread)
    bool broken = false;            // a send failed: the I/O thread closes it
};

// The state of one server: made by create, shared by the script's object
// and the I/O thread.
struct Server {
    const Kx4Class *kx4Class = nullptr;
    Limits limits;
    SSL_CTX *ctx = nullptr;
    SOCKET listener = INVALID_SOCKET;
    char boundAddress[16] = "";
    int boundPort = 0;
    bool reportClientErrors = false;  // the script has an onClientError

    HANDLE thread = nullptr;
    HANDLE requestEvent = nullptr;   // auto-reset: requests wait (or the thread ended)
    SOCKET wakeRecv = INVALID_SOCKET;  // the I/O thread's poll watches it
    SOCKET wakeSend = INVALID_SOCKET;

    CRITICAL_SECTION lock;
    // Under the lock:
    std::vector<Request *> queue;    // complete requests for the script
    std::vector<ClientError> clientErrors;  // for onClientError, when reportClientErrors
    bool eventSet = false;           // requestEvent is set and not yet drained
    bool wakePending = false;        // a wake byte is on its way to the I/O thread
    bool closing = false;            // server.close(): no new connections, idle ones go
    bool stopping = false;           // the finalizer: everything goes now
    bool ended = false;              // the I/O thread has ended
    std::unordered_map<uint32_t, Connection *> byId;
    volatile LONG connections = 0;   // counted connections open now

    // (io)
    std::vector<Connection *> conns;
    std::unordered_map<uint32_t, int> perClient;
    uint32_t nextId = 1;
};

// ---- The clock ----------------------------------------------------------------
int64_t nowMs();

// ---- Parsing and limits (http_connection.cpp) -----------------------------------

// The parser's callbacks, shared by every connection.
const llhttp_settings_t *parserSettings();
// A connection's parser, ready for its first request.
void initParser(Connection *c);
// With the bytes just read (I/O thread): parses, queues complete requests,
// answers limits and errors. Gives the requests it queued.
int parseInput(Connection *c, const char *data, size_t size);
// Resumes a paused parse on the bytes kept meanwhile.
int resumeParse(Connection *c);
// A fixed answer (400, 408, 413, 417, 431, 500, 503) in the connection's
// next slot; no more requests are read, and the connection closes once it
// is sent. Takes the server's lock.
void answerFixed(Connection *c, int status);
// The text of a status code ("Not Found"); "" for codes it does not know.
const char *statusText(int status);

// ---- The connection's output (http_response.cpp) --------------------------------

// Under the lock: sends what it can of c->out without waiting (TLS
// included). False when the connection failed.
bool flushLocked(Connection *c);
// Under the lock: whether answers are owed that will still be sent.
bool answersOwed(const Connection *c);
// Under the lock: appends data in slot seq, in request order (the caller
// wakes the I/O thread when output is left over).
void appendAnswer(Connection *c, uint32_t seq, const char *data, size_t size, bool end, bool close);
// Wakes the I/O thread (one byte on the wake pair, once until it reads it).
// Under the lock.
void wakeLocked(Server *s);

// ---- The I/O thread (http_io.cpp) -----------------------------------------------

// Binds, listens, makes the wake pair and starts the thread. An error text
// for "http.listen: ..." on failure (nothing started).
bool startServer(Server *s, const char *host, int port, std::string *error);
// Stops the thread (closing everything) and waits for it.
void stopServer(Server *s);
// Queues a request for the script (I/O thread); the event is set at the
// end of the turn.
void queueRequest(Server *s, Request *r);
// Queues what the server did with a misbehaving client, for the script's
// onClientError (I/O thread): status 0 when it closed the connection
// unanswered. Nothing when the script has no onClientError.
void reportClientError(Connection *c, int status, const char *reason);

// ---- Script face (http_server_module.cpp) ---------------------------------------
bool defineHttp(JSContext *cx);

}  // namespace http
}  // namespace kx4net

#endif
