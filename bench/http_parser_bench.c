/* Which HTTP/1.1 request parser the server uses: llhttp (Debian's
 * node-llhttp) against http-parser 2.9 (Debian's http-parser), both built
 * here natively with the same compiler and flags by
 * bench/http_parser_run.sh. Each parses the same stream of pipelined
 * requests (a browser's GET with its dozen headers, and a small POST) with
 * callbacks that only count, as the server's do before copying.
 *
 *   http_parser_bench <requests>
 *
 * Prints "<parser> <ns per request> <MB/s> <requests parsed>". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef USE_LLHTTP
#include "llhttp.h"
#define NAME "llhttp"
#else
#include "http_parser.h"
#define NAME "http-parser"
#endif

static const char kGet[] =
    "GET /status.json?view=full&since=1702540800 HTTP/1.1\r\n"
    "Host: localhost:8080\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Accept: application/json,text/html;q=0.9,*/*;q=0.8\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\n"
    "Referer: http://localhost:8080/\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\n"
    "\r\n";
static const char kPost[] =
    "POST /settings HTTP/1.1\r\n"
    "Host: localhost:8080\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 28\r\n"
    "\r\n"
    "grace=60&dryRun=1&listen=%2A";

static long messages, headerBytes, bodyBytes;

#ifdef USE_LLHTTP
typedef llhttp_t parser_t;
static int onData(llhttp_t *p, const char *at, size_t n) { (void)p; (void)at; headerBytes += (long)n; return 0; }
static int onBody(llhttp_t *p, const char *at, size_t n) { (void)p; (void)at; bodyBytes += (long)n; return 0; }
static int onComplete(llhttp_t *p) { (void)p; messages++; return 0; }
#else
typedef http_parser parser_t;
static int onData(http_parser *p, const char *at, size_t n) { (void)p; (void)at; headerBytes += (long)n; return 0; }
static int onBody(http_parser *p, const char *at, size_t n) { (void)p; (void)at; bodyBytes += (long)n; return 0; }
static int onComplete(http_parser *p) { (void)p; messages++; return 0; }
#endif

int main(int argc, char **argv) {
    long requests = argc > 1 ? atol(argv[1]) : 1000000;
    /* One buffer of 64 requests (every 8th a POST), parsed again and
     * again on one connection's parser. */
    size_t size = 0;
    char *buffer = malloc(64 * sizeof kGet);
    for (int i = 0; i < 64; i++) {
        const char *r = i % 8 == 7 ? kPost : kGet;
        size_t n = strlen(r);
        memcpy(buffer + size, r, n);
        size += n;
    }
    parser_t parser;
#ifdef USE_LLHTTP
    llhttp_settings_t settings;
    llhttp_settings_init(&settings);
    settings.on_url = onData;
    settings.on_header_field = onData;
    settings.on_header_value = onData;
    settings.on_body = onBody;
    settings.on_message_complete = onComplete;
    llhttp_init(&parser, HTTP_REQUEST, &settings);
#else
    http_parser_settings settings;
    memset(&settings, 0, sizeof settings);
    settings.on_url = onData;
    settings.on_header_field = onData;
    settings.on_header_value = onData;
    settings.on_body = onBody;
    settings.on_message_complete = onComplete;
    http_parser_init(&parser, HTTP_REQUEST);
#endif
    long rounds = requests / 64, parsedBytes = 0;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long r = 0; r < rounds; r++) {
#ifdef USE_LLHTTP
        if (llhttp_execute(&parser, buffer, size) != HPE_OK) {
            fprintf(stderr, "parse error: %s\n", llhttp_get_error_reason(&parser));
            return 1;
        }
#else
        if (http_parser_execute(&parser, &settings, buffer, size) != size) {
            fprintf(stderr, "parse error: %s\n", http_errno_name(HTTP_PARSER_ERRNO(&parser)));
            return 1;
        }
#endif
        parsedBytes += (long)size;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double s = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    printf("%s %.1f %.0f %ld\n", NAME, s * 1e9 / (double)messages, (double)parsedBytes / s / 1e6, messages);
    return messages == rounds * 64 ? 0 : 1;
}
