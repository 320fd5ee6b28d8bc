/* The peer of the HTTP client benchmark, a native Linux program
 * (bench/http_client_run.py compiles it with the host's cc): a thread per
 * connection answers every request with "Hello, world!" (Content-Length,
 * keep-alive unless the request says "Connection: close"), plain or over
 * TLS.
 *
 *   http_client_peer <port> [cert.pem key.pem]
 *
 * Prints "ready" once listening; counts nothing, keeps no state. */
#define _GNU_SOURCE  /* strcasestr */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

static SSL_CTX *ctx;
static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: text/plain\r\n\r\nHello, world!";
static const char answerClose[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nHello, world!";

struct conn {
    int fd;
    SSL *ssl;
};

static int readSome(struct conn *c, char *b, int n) { return c->ssl ? SSL_read(c->ssl, b, n) : (int)read(c->fd, b, n); }
static int writeAll(struct conn *c, const char *b, int n) {
    while (n > 0) {
        int w = c->ssl ? SSL_write(c->ssl, b, n) : (int)write(c->fd, b, n);
        if (w <= 0) return -1;
        b += w;
        n -= w;
    }
    return 0;
}

static void *serve(void *p) {
    struct conn c = *(struct conn *)p;
    free(p);
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (ctx) {
        c.ssl = SSL_new(ctx);
        SSL_set_fd(c.ssl, c.fd);
        if (SSL_accept(c.ssl) != 1) goto out;
    }
    char buf[65536];
    int have = 0;
    for (;;) {
        int n = readSome(&c, buf + have, (int)sizeof buf - have - 1);
        if (n <= 0) break;
        have += n;
        buf[have] = 0;
        char *end;
        while ((end = strstr(buf, "\r\n\r\n")) != NULL) {
            *end = 0;
            int close = strcasestr(buf, "connection: close") != NULL;
            if (close ? writeAll(&c, answerClose, sizeof answerClose - 1) : writeAll(&c, answer, sizeof answer - 1)) goto out;
            if (close) goto out;
            int used = (int)(end + 4 - buf);
            memmove(buf, end + 4, (size_t)(have - used) + 1);
            have -= used;
        }
        if (have >= (int)sizeof buf - 1) break;
    }
out:
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    close(c.fd);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    if (argc >= 4) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx, argv[2]) != 1 || SSL_CTX_use_PrivateKey_file(ctx, argv[3], SSL_FILETYPE_PEM) != 1)
            return 3;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr *)&a, sizeof a) || listen(s, 1024)) return 4;
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        int fd = accept(s, NULL, NULL);
        if (fd < 0) continue;
        struct conn *c = calloc(1, sizeof *c);
        c->fd = fd;
        pthread_t t;
        pthread_create(&t, NULL, serve, c);
        pthread_detach(t);
    }
}
