/* Reading a private key, and making one where there is none yet, so an
 * application needs no outside tool at install time. */
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "socket.h"  // first: it brings windows.h before OpenSSL
#include "tls_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace kx4net {

namespace {

// Larger than any key file; a bigger file is not a key.
const long kMaxKeyFile = 0x100000;

// A whole file into memory (malloc'd), or null with errno telling why.
char *readWholeFile(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    char *data = nullptr;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && *size < kMaxKeyFile && fseek(f, 0, SEEK_SET) == 0) {
        data = static_cast<char *>(malloc(static_cast<size_t>(*size) + 1));
        if (data && fread(data, 1, static_cast<size_t>(*size), f) != static_cast<size_t>(*size)) {
            free(data);
            data = nullptr;
        }
    }
    if (!data) errno = EIO;
    fclose(f);
    return data;
}

EVP_PKEY *readKey(const char *text, long size, const char *password) {
    BIO *bio = BIO_new_mem_buf(text, static_cast<int>(size));
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char *>(password)) : nullptr;
    BIO_free(bio);
    ERR_clear_error();
    return key;
}

EVP_PKEY *makeKey(KeyKind kind) {
    EVP_PKEY *key = kind == kKeyRsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ERR_clear_error();
    return key;
}

// Writes the key to a file that must not exist yet: a key that another
// process wrote meanwhile is kept, not replaced.
bool writeNewKey(const char *path, EVP_PKEY *key, const char *password) {
    BIO *out = BIO_new(BIO_s_mem());
    const EVP_CIPHER *cipher = password ? EVP_aes_256_cbc() : nullptr;
    bool ok = out && PEM_write_bio_PrivateKey(out, key, cipher, nullptr, 0, nullptr, const_cast<char *>(password));
    char *pem = nullptr;
    long length = ok ? BIO_get_mem_data(out, &pem) : 0;
    if (ok) {
        int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        ok = fd >= 0 && _write(fd, pem, static_cast<unsigned>(length)) == length;
        if (fd >= 0 && _close(fd) != 0) ok = false;
        if (!ok && fd >= 0) _unlink(path);
    }
    if (pem) OPENSSL_cleanse(pem, static_cast<size_t>(length));
    BIO_free(out);
    ERR_clear_error();
    return ok;
}

}  // namespace

bool keyKindOf(const char *text, KeyKind *kind) {
    if (!text) *kind = kKeyNone;
    else if (!strcmp(text, "rsa")) *kind = kKeyRsa;
    else if (!strcmp(text, "ec")) *kind = kKeyEc;
    else return false;
    return true;
}

EVP_PKEY *loadOrMakeKey(const char *path, const char *password, KeyKind make, KeyOutcome *outcome) {
    long size = 0;
    char *text = readWholeFile(path, &size);
    if (text) {
        EVP_PKEY *key = readKey(text, size, password);
        OPENSSL_cleanse(text, static_cast<size_t>(size));
        free(text);
        *outcome = key ? kKeyRead : kKeyUnreadable;
        return key;
    }
    if (make == kKeyNone || errno != ENOENT) {
        *outcome = kKeyCannotOpen;
        return nullptr;
    }
    EVP_PKEY *key = makeKey(make);
    if (!key) {
        *outcome = kKeyCannotMake;
        return nullptr;
    }
    if (!writeNewKey(path, key, password)) {
        EVP_PKEY_free(key);
        *outcome = kKeyCannotWrite;
        return nullptr;
    }
    *outcome = kKeyMade;
    return key;
}

}  // namespace kx4net
