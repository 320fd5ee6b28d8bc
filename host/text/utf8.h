/* UTF-8 to and from UTF-16 units, as the web's encoders do: a lone
 * surrogate is encoded as U+FFFD, and each maximal invalid subsequence of
 * the input decodes to one U+FFFD (or fails the decode when it must be
 * exact).
 *
 * Portable code: unit-tested natively. */
#ifndef KX4_UTF8_H
#define KX4_UTF8_H

#include <stddef.h>
#include <stdint.h>

namespace kx4 {

// Bytes the UTF-8 form of count units takes.
size_t utf8Length(const uint16_t *units, size_t count);
// Writes utf8Length(units, count) bytes to out; returns that count.
size_t utf16ToUtf8(const uint16_t *units, size_t count, uint8_t *out);

// Decodes count bytes into out, which holds at least count units (UTF-16
// never takes more units than UTF-8 takes bytes). Invalid input gives
// U+FFFD per maximal invalid subsequence, or, when `fatal`, stops the
// decode: the result is then kInvalidUtf8. Otherwise the number of units.
const size_t kInvalidUtf8 = (size_t)-1;
size_t utf8ToUtf16(const uint8_t *bytes, size_t count, uint16_t *out, bool fatal);

}  // namespace kx4

#endif
