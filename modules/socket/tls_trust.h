/* What a TLS client trusts: the certificate stores a script names with the
 * `verify` property of a Socket, and the fingerprint of what a peer
 * presented. */
#ifndef KX4NET_TLS_TRUST_H
#define KX4NET_TLS_TRUST_H

#include <stddef.h>

#include <openssl/x509.h>

namespace kx4net {

// The store for `verify`: "system" (the Windows root certificate store) or
// the path of a PEM file of CA certificates. Made once per name and kept
// for the process; the caller gets a reference of its own (X509_STORE_free
// it). Null, with the reason in `error`, when it cannot be made.
X509_STORE *trustStore(const char *verify, char *error, size_t size);

// The SHA-256 of the certificate's DER form as 64 lower-case hex digits.
bool certificateFingerprint(X509 *cert, char out[65]);

}  // namespace kx4net

#endif
