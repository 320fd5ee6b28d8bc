/* Base64 as the web's btoa and atob have it: the standard alphabet with
 * padding out; in, ASCII white space anywhere and the padding optional, but
 * nothing else outside the alphabet.
 *
 * Portable code: unit-tested natively. */
#ifndef KX4_BASE64_H
#define KX4_BASE64_H

#include <stddef.h>
#include <stdint.h>

namespace kx4 {

size_t base64EncodedLength(size_t count);
// Writes base64EncodedLength(count) characters to out.
void base64Encode(const uint8_t *bytes, size_t count, char *out);

// Decodes count UTF-16 units into out, which holds at least count * 3 / 4
// bytes. Returns the number of bytes, or kInvalidBase64 for text that is
// not base64 (a character outside the alphabet, misplaced padding, a
// length that leaves a lone character).
const size_t kInvalidBase64 = (size_t)-1;
size_t base64Decode(const uint16_t *units, size_t count, uint8_t *out);

}  // namespace kx4

#endif
