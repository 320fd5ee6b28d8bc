/* createSSLCertificate: a self-signed server certificate that browsers and
 * TLS clients accept for the names it lists, for a script's key or one it
 * makes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "socket.h"  // first: it brings windows.h before OpenSSL
#include "tls_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kx4net {

namespace {

const int32_t kDefaultValidity = 31449600;  // 364 days
const int kSerialBytes = 16;
const char *const kSubjectFields[4] = {"CN", "O", "OU", "C"};

struct CertificateRequest {
    const char *keyFile, *outputFile, *password;
    KeyKind newKey;
    const char *fields[4];  // CN, O, OU, C; null when absent
    bool randomSerial;      // no `serial` given
    double serial, notBefore, notAfter;
    std::vector<std::string> altNames;  // DNS names and IP addresses
};

enum CertificateFailure {
    kCertOk, kCertOpen, kCertKey, kCertNewKey, kCertWriteKey, kCertSeed, kCertMake, kCertWrite
};

// A name a client could match: not empty, printable ASCII without spaces.
bool usableAltName(const std::string &text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// A name of the certificate's subjectAltName: an IP address when the text
// reads as one (IPv4 or IPv6), else a DNS name. Null for a name that is not
// usable.
GENERAL_NAME *altName(const std::string &text) {
    if (!usableAltName(text)) return nullptr;
    GENERAL_NAME *name = GENERAL_NAME_new();
    if (!name) return nullptr;
    if (ASN1_OCTET_STRING *ip = a2i_IPADDRESS(text.c_str())) {
        GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
        return name;
    }
    ERR_clear_error();
    ASN1_IA5STRING *dns = ASN1_IA5STRING_new();
    if (!dns || !ASN1_STRING_set(dns, text.data(), static_cast<int>(text.size()))) {
        ASN1_IA5STRING_free(dns);
        GENERAL_NAME_free(name);
        return nullptr;
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, dns);
    return name;
}

bool addAltNames(X509 *x, const std::vector<std::string> &texts) {
    if (texts.empty()) return true;
    GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
    bool ok = names != nullptr;
    for (size_t i = 0; ok && i < texts.size(); i++) {
        GENERAL_NAME *name = altName(texts[i]);
        ok = name && sk_GENERAL_NAME_push(names, name) > 0;
        if (!ok) GENERAL_NAME_free(name);
    }
    ok = ok && X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(names);
    return ok;
}

// What a browser asks of a server's certificate besides its names: not a
// CA, a key for server authentication (an RSA key also encrypts the
// pre-master secret of older suites), and the key identifier.
bool addServerExtensions(X509 *x, EVP_PKEY *key) {
    const char *usage = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? "critical,digitalSignature,keyEncipherment"
                                                                 : "critical,digitalSignature";
    const struct {
        int nid;
        const char *value;
    } extensions[] = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, usage},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
    };
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (const auto &e : extensions) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value);
        bool added = ext && X509_add_ext(x, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        if (!added) return false;
    }
    return true;
}

// A serial no other certificate of this key is likely to have: 16 random
// bytes, positive as the standard wants.
bool setRandomSerial(X509 *x) {
    unsigned char bytes[kSerialBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x01);
    BIGNUM *n = BN_bin2bn(bytes, sizeof bytes, nullptr);
    bool ok = n && BN_to_ASN1_INTEGER(n, X509_get_serialNumber(x)) != nullptr;
    BN_free(n);
    return ok;
}

// With the heap released: the certificate for `key` in PEM form into
// *pem (malloc'd).
CertificateFailure signCertificate(const CertificateRequest &r, EVP_PKEY *key, char **pem, size_t *pemLength) {
    X509 *x = X509_new();
    X509_NAME *subject = X509_NAME_new();
    BIO *out = BIO_new(BIO_s_mem());
    bool ok = x && subject && out && X509_set_version(x, X509_VERSION_3) &&
              (r.randomSerial ? setRandomSerial(x)
                              : ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(r.serial)) == 1) &&
              X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(r.notBefore)) &&
              X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(r.notAfter)) && X509_set_pubkey(x, key);
    for (int i = 0; ok && i < 4; i++) {
        if (r.fields[i])
            ok = X509_NAME_add_entry_by_txt(subject, kSubjectFields[i], MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char *>(r.fields[i]), -1, -1, 0) == 1;
    }
    ok = ok && X509_set_subject_name(x, subject) && X509_set_issuer_name(x, subject) &&
         addServerExtensions(x, key) && addAltNames(x, r.altNames) && X509_sign(x, key, EVP_sha256()) > 0 &&
         PEM_write_bio_X509(out, x);
    CertificateFailure failure = kCertMake;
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
    ERR_clear_error();
    return failure;
}

// With the heap released: the key, then the certificate.
CertificateFailure makeCertificate(const CertificateRequest &r, char **pem, size_t *pemLength) {
    if (!tlsStartup()) return kCertSeed;
    KeyOutcome outcome;
    EVP_PKEY *key = loadOrMakeKey(r.keyFile, r.password, r.newKey, &outcome);
    if (!key) {
        switch (outcome) {
        case kKeyUnreadable: return kCertKey;
        case kKeyCannotMake: return kCertNewKey;
        case kKeyCannotWrite: return kCertWriteKey;
        default: return kCertOpen;
        }
    }
    CertificateFailure failure = signCertificate(r, key, pem, pemLength);
    EVP_PKEY_free(key);
    return failure;
}

// The names the certificate is for when the script lists none: its CN,
// and 127.0.0.1 beside localhost, which a browser on the same machine may
// use either way.
void defaultAltNames(CertificateRequest *r) {
    const char *cn = r->fields[0];
    if (!cn || !*cn) return;
    r->altNames.push_back(cn);
    if (!_stricmp(cn, "localhost")) r->altNames.push_back("127.0.0.1");
}

// altNames: an array of texts. False, with an error reported, when it is
// something else or an element's conversion threw.
bool readAltNames(JSContext *cx, JSObject *d, CertificateRequest *r) {
    jsval v = api->getPropertyValue(cx, d, "altNames");
    if (kx4ErrorPending(api, cx)) return false;
    if (v == JSVAL_VOID) {
        defaultAltNames(r);
        return true;
    }
    uint32_t count = 0;
    JSObject *list = kx4IsObject(v) ? JSVAL_TO_OBJECT(v) : nullptr;
    if (!list || !api->getArrayLength(cx, list, &count)) {
        api->reportError(cx, "createSSLCertificate: altNames is not an array");
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        jsval item = JSVAL_VOID;
        if (!api->getElement(cx, list, static_cast<int32_t>(i), &item)) return false;
        const char *text = api->valueToString(cx, item);
        if (kx4ErrorPending(api, cx) || !text) return false;
        r->altNames.push_back(text);
    }
    return true;
}

}  // namespace

JSBool socketCreateSSLCertificate(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    static const char usage[] = "Socket.createSSLCertificate(<certificat descriptor>)";
    if (!kx4RequireArgs(api, cx, argc, 1, usage)) return JS_FALSE;
    JSObject *d = kx4ArgOptionRecord(api, cx, argc, argv, 0, "Socket", "certificat descriptor", usage);
    if (!d) return JS_FALSE;
    CertificateRequest r;
    r.keyFile = api->getPropertyString(cx, d, "keyFile", "");
    r.outputFile = api->getPropertyString(cx, d, "outputFile", nullptr);
    r.password = api->getPropertyString(cx, d, "password", nullptr);
    const char *newKey = api->getPropertyString(cx, d, "newKey", nullptr);
    for (int i = 0; i < 4; i++) r.fields[i] = api->getPropertyString(cx, d, kSubjectFields[i], nullptr);
    jsval serial = api->getPropertyValue(cx, d, "serial");
    r.randomSerial = serial == JSVAL_VOID;
    r.serial = r.randomSerial ? 0 : api->valueToNumber(cx, serial);
    r.notBefore = api->getPropertyNumber(cx, d, "notBefore", 0);
    r.notAfter = api->getPropertyNumber(cx, d, "notAfter", kDefaultValidity);
    if (kx4ErrorPending(api, cx) || !r.keyFile || !readAltNames(cx, d, &r)) return JS_FALSE;
    if (!keyKindOf(newKey, &r.newKey)) {
        api->reportError(cx, "createSSLCertificate: Unknown newKey '%s' (use 'rsa' or 'ec')", newKey);
        return JS_FALSE;
    }
    for (const std::string &name : r.altNames) {
        if (!usableAltName(name)) {
            api->reportError(cx, "createSSLCertificate: Invalid altName '%s'", name.c_str());
            return JS_FALSE;
        }
    }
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
    case kCertNewKey: api->reportError(cx, "createSSLCertificate: Unable to make a new key"); break;
    case kCertWriteKey: api->reportError(cx, "createSSLCertificate: Unable to write file '%s'", r.keyFile); break;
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
