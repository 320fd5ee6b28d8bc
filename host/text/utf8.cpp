#include "utf8.h"

namespace kx4 {

static const uint16_t kReplacement = 0xFFFD;

static bool isHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool isLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

size_t utf8Length(const uint16_t *units, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        uint16_t u = units[i];
        if (u < 0x80) n += 1;
        else if (u < 0x800) n += 2;
        else if (isHigh(u) && i + 1 < count && isLow(units[i + 1])) n += 4, i++;
        else n += 3;  // lone surrogates become U+FFFD, three bytes too
    }
    return n;
}

size_t utf16ToUtf8(const uint16_t *units, size_t count, uint8_t *out) {
    uint8_t *start = out;
    for (size_t i = 0; i < count; i++) {
        uint32_t c = units[i];
        if (isHigh(static_cast<uint16_t>(c)) && i + 1 < count && isLow(units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c < 0x80) {
            *out++ = static_cast<uint8_t>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<uint8_t>(0xC0 | (c >> 6));
            *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<uint8_t>(0xE0 | (c >> 12));
            *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<uint8_t>(0xF0 | (c >> 18));
            *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<size_t>(out - start);
}

// The decoder keeps the bounds of the next continuation byte, which rule
// out overlong forms, surrogates and code points above U+10FFFF as soon as
// their second byte shows them; a byte out of bounds ends the sequence
// before it and is looked at again on its own.
size_t utf8ToUtf16(const uint8_t *bytes, size_t count, uint16_t *out, bool fatal) {
    uint16_t *start = out;
    uint32_t c = 0;
    int needed = 0;
    uint8_t lower = 0x80, upper = 0xBF;
    for (size_t i = 0; i < count; i++) {
        uint8_t b = bytes[i];
        if (needed == 0) {
            if (b < 0x80) {
                *out++ = b;
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                c = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                c = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                c = b & 0x07;
            } else {
                if (fatal) return kInvalidUtf8;
                *out++ = kReplacement;
            }
            continue;
        }
        if (b < lower || b > upper) {
            if (fatal) return kInvalidUtf8;
            *out++ = kReplacement;
            needed = 0;
            lower = 0x80;
            upper = 0xBF;
            i--;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        c = (c << 6) | (b & 0x3F);
        if (--needed == 0) {
            if (c >= 0x10000) {
                *out++ = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                *out++ = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                *out++ = static_cast<uint16_t>(c);
            }
        }
    }
    if (needed) {
        if (fatal) return kInvalidUtf8;
        *out++ = kReplacement;
    }
    return static_cast<size_t>(out - start);
}

}  // namespace kx4
