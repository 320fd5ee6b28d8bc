/* The private key behind a certificate: read from its PEM file, or made
 * and written there when the script asks for a new one. */
#ifndef KX4NET_TLS_KEY_H
#define KX4NET_TLS_KEY_H

#include <openssl/evp.h>

namespace kx4net {

// What createSSLCertificate's `newKey` asks for.
enum KeyKind { kKeyNone, kKeyRsa, kKeyEc };

// "rsa" (2048 bits) or "ec" (P-256); kKeyNone for null; false for any other.
bool keyKindOf(const char *text, KeyKind *kind);

enum KeyOutcome { kKeyRead, kKeyMade, kKeyCannotOpen, kKeyUnreadable, kKeyCannotMake, kKeyCannotWrite };

// With the heap released: the key in `path`, opened with `password` (may
// be null). When the file does not exist and `make` names a kind, a new
// key of that kind is made and written there first (PKCS#8 PEM, encrypted
// with AES-256 under `password` when one is given); an existing file is
// never replaced. Null, with the reason in *outcome, on failure.
EVP_PKEY *loadOrMakeKey(const char *path, const char *password, KeyKind make, KeyOutcome *outcome);

}  // namespace kx4net

#endif
