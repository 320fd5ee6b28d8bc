/* The HTTP load generator of the Socket and HTTP benchmarks, a native Linux
 * program (the bench run scripts compile it with the host's cc and link the
 * host's OpenSSL): <clients> threads, each sending "GET /" and reading the
 * whole answer (Content-Length), for <seconds>; keep-alive reuses one
 * connection per client, otherwise each request has a connection of its own.
 * With tls 1 every connection is HTTPS: a full handshake each (no session
 * is offered again), the certificate not checked.
 *
 *   socket_load <port> <clients> <seconds> <keepalive 0|1> [tls 0|1]
 *
 * Prints "<requests per second> <requests> <errors>", then a second line
 * about fairness and latency:
 *   "clients <least> <median> <most> unserved <n> worst_wait_ms <ms>
 *    p50_us <us> p99_us <us> failed_connects <n> worst_connect_ms <ms>
 *    last_first_answer_ms <ms> worst_later_wait_ms <ms>"
 * where least/median/most count each client's answers, unserved the clients
 * that got none, worst_wait_ms the longest a client waited for one answer
 * (a connection and its request, or a request on a kept connection),
 * p50/p99 the percentiles of all requests' times (a new connection's
 * included), failed_connects the connections refused, and worst_connect_ms
 * the longest connect (a dropped attempt is retried after a second), and
 * last_first_answer_ms how long the last client to be served waited for its
 * first answer, and worst_later_wait_ms the longest wait after a client's
 * first answer. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_CLIENTS 256
#define MAX_SAMPLES 200000  /* request times kept per client; later ones are counted, not kept */

static int port, seconds, keepalive;
static volatile int stop;
static SSL_CTX *tls;  /* NULL: plain TCP */

/* A connection: the socket, and its TLS state when tls is set. */
struct conn {
    int fd;
    SSL *ssl;
};

struct result {
    long requests, errors, failedConnects;
    double worstWait;  /* s */
    double worstConnect;  /* s */
    double firstAnswer;   /* s after the start */
    double worstLater;    /* s: the longest wait after the first answer */
    float *samples;    /* each request's time, s */
    long kept;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int connectServer(void) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    /* Unanswered reads end with the run, not an hour later. */
    struct timeval limit = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

static void closeConn(struct conn *c) {
    if (c->ssl) {
        SSL_shutdown(c->ssl);  /* sends close_notify; the answer is not awaited */
        SSL_free(c->ssl);
        c->ssl = NULL;
    }
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
}

/* A connection, with its TLS handshake done when tls is set; 0 on success. */
static int openConn(struct conn *c) {
    c->ssl = NULL;
    c->fd = connectServer();
    if (c->fd < 0) return -1;
    if (!tls) return 0;
    c->ssl = SSL_new(tls);
    SSL_set_fd(c->ssl, c->fd);
    for (;;) {
        int r = SSL_connect(c->ssl);
        if (r == 1) return 0;
        int e = SSL_get_error(c->ssl, r);
        /* The 1 s receive limit ends a read; the handshake goes on until the run does. */
        if ((e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) &&
            !stop)
            continue;
        ERR_clear_error();
        closeConn(c);
        return -1;
    }
}

static ssize_t sendAll(struct conn *c, const char *data, size_t n) {
    if (c->ssl) return SSL_write(c->ssl, data, (int)n);
    return write(c->fd, data, n);
}

/* < 0 with errno EAGAIN when the receive limit passed, as read(2) does. */
static ssize_t receive(struct conn *c, char *buf, size_t n) {
    if (!c->ssl) return read(c->fd, buf, n);
    int r = SSL_read(c->ssl, buf, (int)n);
    if (r > 0) return r;
    int e = SSL_get_error(c->ssl, r);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ) errno = EAGAIN;
    else if (e != SSL_ERROR_SYSCALL) errno = EPROTO;
    return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

/* The Content-Length header's value, or -1; header names have any case. */
static long contentLength(const char *head, const char *end) {
    for (const char *p = head; p && p < end; p = strstr(p, "\r\n")) {
        p += p == head ? 0 : 2;
        if (strncasecmp(p, "Content-Length:", 15) == 0) return atol(p + 15);
    }
    return -1;
}

/* One request and its whole answer; 0 on success, -1 on failure. */
static int exchange(struct conn *c) {
    static const char req[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (sendAll(c, req, sizeof req - 1) != (ssize_t)(sizeof req - 1)) return -1;
    char buf[8192];
    int have = 0;
    for (;;) {
        ssize_t n = receive(c, buf + have, sizeof buf - 1 - have);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stop) continue;
        if (n <= 0) return -1;
        have += n;
        buf[have] = 0;
        char *end = strstr(buf, "\r\n\r\n");
        long len = end ? contentLength(buf, end) : -1;
        if (end && len >= 0 && have >= (end + 4 - buf) + len) return 0;
        if (have >= (int)sizeof buf - 1) return -1;
    }
}

static void *client(void *arg) {
    struct result *r = arg;
    struct conn c = {-1, NULL};
    double waitingSince = now();  /* since the last answer (or the start) */
    while (!stop) {
        double t0 = now();
        if (c.fd < 0) {
            int failed = openConn(&c);
            if (now() - t0 > r->worstConnect) r->worstConnect = now() - t0;
            if (failed) {
                r->failedConnects++;
                usleep(1000);
                continue;
            }
        }
        if (exchange(&c) == 0) {
            double t1 = now();
            if (!r->requests++) r->firstAnswer = t1 - waitingSince;
            if (r->kept < MAX_SAMPLES) r->samples[r->kept++] = (float)(t1 - t0);
            if (t1 - waitingSince > r->worstWait) r->worstWait = t1 - waitingSince;
            if (r->requests > 1 && t1 - waitingSince > r->worstLater) r->worstLater = t1 - waitingSince;
            waitingSince = t1;
        } else if (!stop) {
            r->errors++;
        }
        if (!keepalive || r->errors) closeConn(&c);
    }
    /* A client still waiting at the end waited that long too. */
    if (now() - waitingSince > r->worstWait) r->worstWait = now() - waitingSince;
    if (r->requests && now() - waitingSince > r->worstLater) r->worstLater = now() - waitingSince;
    if (c.fd >= 0) closeConn(&c);
    return NULL;
}

static int byLong(const void *a, const void *b) {
    long x = *(const long *)a, y = *(const long *)b;
    return (x > y) - (x < y);
}

static int byFloat(const void *a, const void *b) {
    float x = *(const float *)a, y = *(const float *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: socket_load <port> <clients> <seconds> <keepalive> [tls]\n");
        return 2;
    }
    port = atoi(argv[1]);
    int clients = atoi(argv[2]);
    seconds = atoi(argv[3]);
    keepalive = atoi(argv[4]);
    signal(SIGPIPE, SIG_IGN);  /* a server that closes is an error counted, not the end of the run */
    if (argc > 5 && atoi(argv[5])) {
        tls = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, NULL);
        /* Every connection a full handshake: nothing is kept to resume. */
        SSL_CTX_set_session_cache_mode(tls, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(tls, SSL_OP_NO_TICKET);
    }
    if (clients < 1 || clients > MAX_CLIENTS) {
        fprintf(stderr, "socket_load: 1 to %d clients\n", MAX_CLIENTS);
        return 2;
    }
    static pthread_t threads[MAX_CLIENTS];
    static struct result results[MAX_CLIENTS];
    for (int i = 0; i < clients; i++) results[i].samples = malloc(MAX_SAMPLES * sizeof(float));
    double t0 = now();
    for (int i = 0; i < clients; i++) pthread_create(&threads[i], NULL, client, &results[i]);
    sleep(seconds);
    stop = 1;
    long requests = 0, errors = 0, failedConnects = 0, unserved = 0, kept = 0;
    static long answers[MAX_CLIENTS];
    double worst = 0, worstConnect = 0, lastFirst = 0, worstLater = 0;
    for (int i = 0; i < clients; i++) {
        pthread_join(threads[i], NULL);
        requests += results[i].requests;
        errors += results[i].errors;
        failedConnects += results[i].failedConnects;
        answers[i] = results[i].requests;
        if (!answers[i]) unserved++;
        if (results[i].worstWait > worst) worst = results[i].worstWait;
        if (results[i].worstConnect > worstConnect) worstConnect = results[i].worstConnect;
        if (results[i].firstAnswer > lastFirst) lastFirst = results[i].firstAnswer;
        if (results[i].worstLater > worstLater) worstLater = results[i].worstLater;
        kept += results[i].kept;
    }
    double elapsed = now() - t0;
    float *all = malloc((kept ? kept : 1) * sizeof(float));
    long k = 0;
    for (int i = 0; i < clients; i++) {
        memcpy(all + k, results[i].samples, results[i].kept * sizeof(float));
        k += results[i].kept;
    }
    qsort(all, kept, sizeof(float), byFloat);
    qsort(answers, clients, sizeof(long), byLong);
    double p50 = kept ? all[kept / 2] : 0, p99 = kept ? all[(long)(kept * 0.99)] : 0;
    printf("%.0f %ld %ld\n", requests / elapsed, requests, errors);
    printf("clients %ld %ld %ld unserved %ld worst_wait_ms %.1f p50_us %.0f p99_us %.0f failed_connects %ld "
           "worst_connect_ms %.1f last_first_answer_ms %.1f worst_later_wait_ms %.1f\n",
           answers[0], answers[clients / 2], answers[clients - 1], unserved, worst * 1000, p50 * 1e6, p99 * 1e6,
           failedConnects, worstConnect * 1000, lastFirst * 1000, worstLater * 1000);
    return 0;
}
