#include "base64.h"

namespace kx4 {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t base64EncodedLength(size_t count) { return (count + 2) / 3 * 4; }

void base64Encode(const uint8_t *bytes, size_t count, char *out) {
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (count - i == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (count - i == 2) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
}

static int sextet(uint16_t u) {
    if (u >= 'A' && u <= 'Z') return u - 'A';
    if (u >= 'a' && u <= 'z') return u - 'a' + 26;
    if (u >= '0' && u <= '9') return u - '0' + 52;
    if (u == '+') return 62;
    if (u == '/') return 63;
    return -1;
}

static bool isSpace(uint16_t u) { return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r'; }

size_t base64Decode(const uint16_t *units, size_t count, uint8_t *out) {
    // Padding counts only at the very end (white space aside), and only
    // where it completes a group of four.
    size_t end = count, significant = 0, padding = 0;
    for (size_t i = 0; i < count; i++)
        if (!isSpace(units[i])) significant++;
    while (end > 0 && (isSpace(units[end - 1]) || (units[end - 1] == '=' && padding < 2))) {
        if (units[end - 1] == '=') padding++;
        end--;
    }
    if (padding && significant % 4 != 0) return kInvalidBase64;
    if ((significant - padding) % 4 == 1) return kInvalidBase64;
    uint8_t *start = out;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < end; i++) {
        uint16_t u = units[i];
        if (isSpace(u)) continue;
        int v = sextet(u);
        if (v < 0) return kInvalidBase64;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            *out++ = static_cast<uint8_t>(bits >> held);
        }
    }
    return static_cast<size_t>(out - start);
}

}  // namespace kx4
