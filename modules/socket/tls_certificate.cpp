/* createSSLCertificate: a self-signed certificate for a script's key. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "socket.h"  // first: it brings windows.h before OpenSSL

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>


namespace kx4net {

namespace {

const int32_t kDefaultValidity = 31449600;  // 364 days

// With the heap released: a whole file into memory (malloc'd); null when it
// cannot be read.
char *readWholeFile(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    char *data = nullptr;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && *size < 0x1000000 && fseek(f, 0, SEEK_SET) == 0) {
        data = static_cast<char *>(malloc(static_cast<size_t>(*size) + 1));
        if (data && fread(data, 1, static_cast<size_t>(*size), f) != static_cast<size_t>(*size)) {
            free(data);
            data = nullptr;
        }
    }
    fclose(f);
    return data;
}

struct CertificateRequest {
    const char *keyFile, *outputFile, *password;
    const char *fields[4];  // CN, O, OU, C; null when absent
    double serial, notBefore, notAfter;
};

enum CertificateFailure { kCertOk, kCertOpen, kCertKey, kCertSeed, kCertMake, kCertWrite };

// With the heap released: the self-signed certificate in PEM form into
// *pem (malloc'd).
CertificateFailure makeCertificate(const CertificateRequest &r, char **pem, size_t *pemLength) {
    long keySize = 0;
    char *keyText = readWholeFile(r.keyFile, &keySize);
    if (!keyText) return kCertOpen;
    if (!tlsStartup()) {
        free(keyText);
        return kCertSeed;
    }
    BIO *keyBio = BIO_new_mem_buf(keyText, static_cast<int>(keySize));
    EVP_PKEY *key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, const_cast<char *>(r.password)) : nullptr;
    BIO_free(keyBio);
    OPENSSL_cleanse(keyText, static_cast<size_t>(keySize));
    free(keyText);
    if (!key) {
        ERR_clear_error();
        return kCertKey;
    }
    static const char *const names[4] = {"CN", "O", "OU", "C"};
    CertificateFailure failure = kCertMake;
    X509 *x = X509_new();
    X509_NAME *subject = X509_NAME_new();
    BIO *out = BIO_new(BIO_s_mem());
    bool ok = x && subject && out && X509_set_version(x, 2) &&
              ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(r.serial)) &&
              X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(r.notBefore)) &&
              X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(r.notAfter)) && X509_set_pubkey(x, key);
    for (int i = 0; ok && i < 4; i++) {
        if (r.fields[i])
            ok = X509_NAME_add_entry_by_txt(subject, names[i], MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char *>(r.fields[i]), -1, -1, 0) == 1;
    }
    ok = ok && X509_set_subject_name(x, subject) && X509_set_issuer_name(x, subject) &&
         X509_sign(x, key, EVP_sha256()) > 0 && PEM_write_bio_X509(out, x);
    if (ok) {
        char *data;
        long n = BIO_get_mem_data(out, &data);
        *pem = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (*pem) {
            memcpy(*pem, data, static_cast<size_t>(n));
            *pemLength = static_cast<size_t>(n);
            failure = kCertOk;
            if (r.outputFile) {
                FILE *f = fopen(r.outputFile, "w");
                if (!f || fwrite(*pem, 1, *pemLength, f) != *pemLength) failure = kCertWrite;
                if (f && fclose(f) != 0) failure = kCertWrite;
            }
        }
    }
    BIO_free(out);
    X509_NAME_free(subject);
    X509_free(x);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return failure;
}

}  // namespace

JSBool socketCreateSSLCertificate(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    static const char usage[] = "Socket.createSSLCertificate(<certificat descriptor>)";
    if (!kx4RequireArgs(api, cx, argc, 1, usage)) return JS_FALSE;
    JSObject *d = kx4ArgOptionRecord(api, cx, argc, argv, 0, "Socket", "certificat descriptor", usage);
    if (!d) return JS_FALSE;
    CertificateRequest r;
    static const char *const names[4] = {"CN", "O", "OU", "C"};
    r.keyFile = api->getPropertyString(cx, d, "keyFile", "");
    r.outputFile = api->getPropertyString(cx, d, "outputFile", nullptr);
    r.password = api->getPropertyString(cx, d, "password", nullptr);
    for (int i = 0; i < 4; i++) r.fields[i] = api->getPropertyString(cx, d, names[i], nullptr);
    r.serial = api->getPropertyNumber(cx, d, "serial", 0);
    r.notBefore = api->getPropertyNumber(cx, d, "notBefore", 0);
    r.notAfter = api->getPropertyNumber(cx, d, "notAfter", kDefaultValidity);
    if (kx4ErrorPending(api, cx) || !r.keyFile) return JS_FALSE;
    // Out-of-range numbers: 0 rather than what a C conversion would make of them.
    double *numbers[3] = {&r.serial, &r.notBefore, &r.notAfter};
    for (double *n : numbers)
        if (!(*n == *n) || *n > 2147483647.0 || *n < -2147483648.0) *n = 0;
    char *pem = nullptr;
    size_t pemLength = 0;
    CertificateFailure failure;
    {
        Kx4HeapReleased released(api, cx);
        failure = makeCertificate(r, &pem, &pemLength);
    }
    switch (failure) {
    case kCertOk:
        break;
    case kCertOpen: api->reportError(cx, "createSSLCertificate: Unable to open file '%s'", r.keyFile); break;
    case kCertKey: api->reportError(cx, "createSSLCertificate: Unable to read private key '%s'", r.keyFile); break;
    case kCertSeed: api->reportError(cx, "createSSLCertificate: Random generator not seeded"); break;
    case kCertMake: api->reportError(cx, "createSSLCertificate: Unable to make certificate"); break;
    case kCertWrite: api->reportError(cx, "createSSLCertificate: Unable to write file '%s'", r.outputFile); break;
    }
    if (failure != kCertOk) {
        free(pem);
        return JS_FALSE;
    }
    *rval = api->newStringN(cx, pem, pemLength);
    free(pem);
    return JS_TRUE;
}

}  // namespace kx4net
