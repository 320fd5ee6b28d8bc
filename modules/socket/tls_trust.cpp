/* Trust stores for verifying TLS servers, and certificate fingerprints.
 * Stores are made on first use and kept: reading the system store or a CA
 * bundle costs far more than a handshake. With the heap released (they
 * read files and the system store); one lock guards the cache. */
#include "tls_trust.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

namespace kx4net {

namespace {

SRWLOCK cacheLock = SRWLOCK_INIT;
std::vector<std::pair<std::string, X509_STORE *>> cache;

// The certificates of the Windows root store ("ROOT" of the current user,
// which includes the machine's), each added to a new OpenSSL store.
X509_STORE *systemStore(char *error, size_t size) {
    HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
    if (!system) {
        snprintf(error, size, "the system certificate store cannot be opened (error %lu)", GetLastError());
        return nullptr;
    }
    X509_STORE *store = X509_STORE_new();
    int added = 0;
    for (PCCERT_CONTEXT c = nullptr; store && (c = CertEnumCertificatesInStore(system, c));) {
        const unsigned char *der = c->pbCertEncoded;
        X509 *x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
        if (x && X509_STORE_add_cert(store, x) == 1) added++;
        X509_free(x);
    }
    CertCloseStore(system, 0);
    ERR_clear_error();  // duplicates and certificates OpenSSL cannot read are skipped
    if (store && !added) {
        X509_STORE_free(store);
        snprintf(error, size, "the system certificate store holds no certificate");
        return nullptr;
    }
    return store;
}

X509_STORE *fileStore(const char *path, char *error, size_t size) {
    X509_STORE *store = X509_STORE_new();
    if (store && X509_STORE_load_file(store, path) == 1) {
        ERR_clear_error();
        return store;
    }
    X509_STORE_free(store);
    ERR_clear_error();
    snprintf(error, size, "no CA certificates in '%s'", path);
    return nullptr;
}

}  // namespace

X509_STORE *trustStore(const char *verify, char *error, size_t size) {
    AcquireSRWLockExclusive(&cacheLock);
    X509_STORE *store = nullptr;
    for (const auto &kept : cache)
        if (kept.first == verify) store = kept.second;
    if (!store) {
        store = strcmp(verify, "system") == 0 ? systemStore(error, size) : fileStore(verify, error, size);
        if (store) cache.emplace_back(verify, store);
    }
    if (store) X509_STORE_up_ref(store);
    ReleaseSRWLockExclusive(&cacheLock);
    return store;
}

bool certificateFingerprint(X509 *cert, char out[65]) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1 || length != 32) return false;
    for (unsigned i = 0; i < length; i++) snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return true;
}

}  // namespace kx4net
