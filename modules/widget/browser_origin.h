// Whether a page may use the kx4Call bridge: the origin of the document
// that calls must be the origin of the component's own url. Free of
// Windows headers, so the rules are unit-tested natively.
#ifndef KX4_BROWSER_ORIGIN_H
#define KX4_BROWSER_ORIGIN_H

namespace widget {

// Both URLs NUL-terminated UTF-16; null or empty never matches.
//   - Scheme, host and port must be equal; scheme and host without regard
//     to ASCII case, ports with the scheme's default filled in (http 80,
//     https 443, ftp 21).
//   - User-info ("user:pass@") is not part of the host.
//   - Any file: URL matches any file: URL, and nothing else.
//   - URLs without an authority (about:blank, data:, javascript:) have no
//     origin and match nothing.
//   - Whatever cannot be read for certain (a bad port, an escaped or empty
//     host) matches nothing.
bool sameOrigin(const char16_t *documentUrl, const char16_t *ownUrl);

}  // namespace widget

#endif
