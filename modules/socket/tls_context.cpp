/* TLS contexts: the library's start, the versions a script may ask for,
 * what a server offers, the clients' shared contexts, and error texts. */
#include <stdio.h>
#include <string.h>

#include "socket.h"  // first: it brings windows.h before OpenSSL

#include <openssl/crypto.h>
#include <openssl/rand.h>


namespace kx4net {

// The oldest queued TLS error as text, or what the session said instead.
void tlsErrorText(int sslError, char *out, size_t size) {
    unsigned long code = ERR_get_error();
    if (code) {
        ERR_error_string_n(code, out, size);
    } else if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
        snprintf(out, size, "timed out or closed");
    } else if (sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL) {
        snprintf(out, size, "connection closed by peer");
    } else {
        snprintf(out, size, "TLS error %d", sslError);
    }
    ERR_clear_error();
}

// The library starts itself once (thread-safe) and seeds its random pool
// from the system. A pool that is not seeded is an error: keys and session
// secrets would be predictable.
bool tlsStartup() {
    if (!OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr)) return false;
    return RAND_status() == 1;
}

// minTLS of the object: "1.0", "1.1", "1.2" (the default) or "1.3".
int tlsVersionOf(const char *text) {
    if (!text) return TLS1_2_VERSION;
    if (!strcmp(text, "1.0")) return TLS1_VERSION;
    if (!strcmp(text, "1.1")) return TLS1_1_VERSION;
    if (!strcmp(text, "1.2")) return TLS1_2_VERSION;
    if (!strcmp(text, "1.3")) return TLS1_3_VERSION;
    return 0;
}

// What a server offers below TLS 1.3 by default: forward secrecy and
// authenticated encryption only (the suites of the "intermediate" profile
// that browsers and current clients share). TLS 1.3's own suites are all
// of that kind already.
namespace {
const char kServerCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
}  // namespace

// Any version from `minVersion` up, the highest both ends know. Versions
// below 1.2 need OpenSSL's lowest security level (SHA-1 signatures, small
// keys) and its whole suite list: set on this context only, for a socket
// that asked for them.
SSL_CTX *makeContext(bool server, int minVersion) {
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, minVersion);
    if (minVersion < TLS1_2_VERSION) {
        SSL_CTX_set_security_level(ctx, 0);
    } else if (server) {
        SSL_CTX_set_cipher_list(ctx, kServerCiphers);
        SSL_CTX_set_dh_auto(ctx, 1);
    }
    // Partial writes: a send that the time-out or a close ends counts the
    // records that went, as a TCP send counts its bytes.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    return ctx;
}

// Client contexts are shared, one per minimum version, made on first use:
// making a context costs more than a handshake, and a client context holds
// nothing of one connection. Each record holds a reference of its own.
namespace {
CRITICAL_SECTION clientContextLock;
SSL_CTX *clientContexts[TLS1_3_VERSION - TLS1_VERSION + 1];
}  // namespace

SSL_CTX *sharedClientContext(int minVersion) {
    EnterCriticalSection(&clientContextLock);
    SSL_CTX *&slot = clientContexts[minVersion - TLS1_VERSION];
    if (!slot) slot = makeContext(false, minVersion);
    SSL_CTX *ctx = slot;
    if (ctx) SSL_CTX_up_ref(ctx);
    LeaveCriticalSection(&clientContextLock);
    return ctx;
}

// From the DLL's start, before any thread can ask for a context.
void startClientContexts() { InitializeCriticalSection(&clientContextLock); }

}  // namespace kx4net
