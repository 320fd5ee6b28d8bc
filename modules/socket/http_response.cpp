/* Answers: a connection's output in request order, and the script
 * thread's share of sending it.
 *
 * The script face serializes an answer's head and body and hands the
 * bytes to one native (send, http_server_module.cpp), which appends them
 * here under the server's lock. When the answer is the one the wire waits
 * for and nothing is queued before it, the script thread sends at once
 * (non-blocking; TLS under the same lock): most answers then leave
 * without the I/O thread, at the cost of one send. Only what the socket
 * does not take at once goes to the I/O thread, woken by a byte on its
 * wake pair. */
#include "http_server.h"

namespace kx4net {
namespace http {

namespace {

bool afterLast(const Connection *c, uint32_t seq) {
    return c->hasLast && static_cast<int32_t>(seq - c->lastSeq) > 0;
}

void markLast(Connection *c) {
    c->hasLast = true;
    c->lastSeq = c->seqHead;
    c->closeAfterFlush = true;
}

// The answer of the head slot ended: the next slots' held answers follow,
// up to one that closes the connection.
void finishHead(Connection *c, bool close) {
    if (close) markLast(c);
    c->seqHead++;
    c->answerEnded = true;
    while (!afterLast(c, c->seqHead)) {
        auto it = c->held.find(c->seqHead);
        if (it == c->held.end()) break;
        c->out += it->second.data;
        bool ended = it->second.ended, closing = it->second.close;
        c->held.erase(it);
        if (!ended) break;  // its later parts go straight to `out`
        if (closing) markLast(c);
        c->seqHead++;
    }
    // Answers to requests after a closing one are never sent.
    if (afterLast(c, c->seqHead)) c->held.clear();
}

}  // namespace

bool answersOwed(const Connection *c) { return c->seqHead != c->seqNext && !afterLast(c, c->seqHead); }

void appendAnswer(Connection *c, uint32_t seq, const char *data, size_t size, bool end, bool close) {
    if (static_cast<int32_t>(seq - c->seqHead) < 0 || afterLast(c, seq)) return;  // ended, or never sent
    if (seq == c->seqHead) {
        c->out.append(data, size);
        if (end) finishHead(c, close);
    } else {
        Held &h = c->held[seq];
        h.data.append(data, size);
        if (end) {
            h.ended = true;
            h.close = close;
        }
    }
}

bool flushLocked(Connection *c) {
    while (c->outOff < c->out.size()) {
        size_t left = c->out.size() - c->outOff;
        int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
        const char *from = c->out.data() + c->outOff;
        int n;
        if (c->ssl) {
            ERR_clear_error();
            n = SSL_write(c->ssl, from, chunk);
            if (n <= 0) {
                int e = SSL_get_error(c->ssl, n);
                ERR_clear_error();
                return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
            }
        } else {
            n = send(c->sock, from, chunk, 0);
            if (n < 0) return wouldBlock();
        }
        c->outOff += static_cast<size_t>(n);
    }
    // Sent: an idle connection keeps no buffer.
    std::string().swap(c->out);
    c->outOff = 0;
    return true;
}

void wakeLocked(Server *s) {
    if (s->wakePending || s->wakeSend == INVALID_SOCKET) return;
    s->wakePending = true;
    send(s->wakeSend, "w", 1, 0);
}

}  // namespace http
}  // namespace kx4net
