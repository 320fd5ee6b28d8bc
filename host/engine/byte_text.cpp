#include "byte_text.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX4_VECTOR_CODERS 1
#endif

namespace kx4 {

static const uint64_t kHighBits = 0x8080808080808080ull;

#if KX4_VECTOR_CODERS
// The sixteen-byte coders need SSSE3's byte shuffle; the x86 build may run
// on processors without it, so the choice is made once, at run time.
static bool hasSsse3() {
    __builtin_cpu_init();  // this may run among the static constructors, before the runtime's own
    return __builtin_cpu_supports("ssse3");
}
// Narrowing also has a 64-byte form, for processors with AVX-512's byte
// compress (VBMI2).
static bool hasAvx512Compress() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
}
#else
static bool hasSsse3() { return false; }
static bool hasAvx512Compress() { return false; }
#endif
static bool g_vectorCoders = hasSsse3();
static bool g_wideVectorCoders = hasAvx512Compress();

// Turns a coder on (where the processor has it) or off; the previous setting.
static bool switchCoder(bool *coder, bool on, bool (*available)()) {
    bool was = *coder;
    *coder = on && available();
    return was;
}

bool useVectorCoders(bool on) { return switchCoder(&g_vectorCoders, on, hasSsse3); }
bool useWideVectorCoders(bool on) { return switchCoder(&g_wideVectorCoders, on, hasAvx512Compress); }

static inline uint64_t load8(const uint8_t *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

bool isAscii(const uint8_t *bytes, size_t count) {
    size_t i = 0;
    uint64_t acc = 0;
    for (; i + 8 <= count; i += 8) acc |= load8(bytes + i);
    for (; i < count; i++) acc |= bytes[i];
    return (acc & kHighBits) == 0;
}

size_t widenedLength(const uint8_t *bytes, size_t count) {
    size_t extra = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t high = (load8(bytes + i) & kHighBits) >> 7;
        extra += (size_t)((high * 0x0101010101010101ull) >> 56);
    }
    for (; i < count; i++) extra += bytes[i] >> 7;
    return count + extra;
}

#if KX4_VECTOR_CODERS
// Shuffles that pick, out of eight bytes spread as (lead, continuation)
// pairs, the lead of every byte and the continuation of the high ones (for
// widening); or the bytes that are not continuations (for narrowing). Each
// is indexed by an eight-bit mask of the bytes in question.
// Narrowing shuffles come in two sets: for the low eight bytes of a block
// and for the high eight (`from` 8); widening ones in two: with the picks
// at the bottom, and at the top (for stores that end where the text does).
struct Shuffles {
    uint8_t pick[256][16];
    uint8_t count[256];
    constexpr Shuffles(bool widening, int from = 0, bool rightAligned = false) : pick(), count() {
        for (int m = 0; m < 256; m++) {
            int n = 0;
            for (int k = 0; k < 8; k++) {
                bool flagged = (m >> k) & 1;
                if (widening) {
                    pick[m][n++] = static_cast<uint8_t>(2 * k);
                    if (flagged) pick[m][n++] = static_cast<uint8_t>(2 * k + 1);
                } else if (!flagged) {
                    pick[m][n++] = static_cast<uint8_t>(from + k);
                }
            }
            count[m] = static_cast<uint8_t>(n);
            for (int k = n; k < 16; k++) pick[m][k] = 0x80;  // zero
            if (rightAligned) {  // the n picks at the top, for stores that end where the output does
                for (int k = 15; k >= 16 - n; k--) pick[m][k] = pick[m][k - (16 - n)];
                for (int k = 0; k < 16 - n; k++) pick[m][k] = 0x80;
            }
        }
    }
};
static constexpr Shuffles kWidenShuffles(true);
static constexpr Shuffles kWidenRightShuffles(true, 0, true);
static constexpr Shuffles kNarrowShuffles(false);
static constexpr Shuffles kNarrowHighShuffles(false, 8);

__attribute__((target("ssse3"))) static inline __m128i loadBlock(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Sixteen bytes as (lead, continuation) pairs, eight in each half: an ASCII
// byte is its own lead, a high byte b has lead 0xC0 | b >> 6 and
// continuation 0x80 | (b & 0x3F).
__attribute__((target("ssse3"))) static inline void widenedPairs(__m128i v, __m128i *low, __m128i *high) {
    const __m128i low6 = _mm_set1_epi8(0x3F), low2 = _mm_set1_epi8(0x03);
    const __m128i contTag = _mm_set1_epi8(static_cast<char>(0x80)), leadTag = _mm_set1_epi8(static_cast<char>(0xC0));
    __m128i isHigh = _mm_cmplt_epi8(v, _mm_setzero_si128());
    __m128i highLead = _mm_or_si128(leadTag, _mm_and_si128(_mm_srli_epi16(v, 6), low2));
    __m128i lead = _mm_or_si128(_mm_and_si128(isHigh, highLead), _mm_andnot_si128(isHigh, v));
    __m128i cont = _mm_or_si128(contTag, _mm_and_si128(v, low6));
    *low = _mm_unpacklo_epi8(lead, cont);
    *high = _mm_unpackhi_epi8(lead, cont);
}

// Widens sixteen bytes at a time while at least 32 remain, so that each
// block's two sixteen-byte stores (at most 32 bytes) stay inside the output,
// which is at least as long as the input left. Returns the bytes consumed.
__attribute__((target("ssse3"))) static size_t widenBlocks(const uint8_t *bytes, size_t count, uint8_t **outp) {
    uint8_t *out = *outp;
    size_t i = 0;
    for (; i + 32 <= count; i += 16) {
        __m128i v = loadBlock(bytes + i);
        unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (!high) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
            out += 16;
            continue;
        }
        __m128i pairs0, pairs1;
        widenedPairs(v, &pairs0, &pairs1);
        unsigned m0 = high & 0xFF, m1 = high >> 8;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pairs0, loadBlock(kWidenShuffles.pick[m0])));
        out += kWidenShuffles.count[m0];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pairs1, loadBlock(kWidenShuffles.pick[m1])));
        out += kWidenShuffles.count[m1];
    }
    *outp = out;
    return i;
}

// Narrows text of ASCII and two-byte forms sixteen bytes at a time, with
// the same state as the eight-byte loop below (position j, units n, a lead
// pending from the block before, bad form seen); it stops at the first bad
// block or where fewer than 17 bytes of text or 16 of room remain.
__attribute__((target("ssse3"))) static void narrowBlocks(const uint8_t *text, size_t length, uint8_t *out,
                                                         size_t capacity, size_t *jp, size_t *np, unsigned *pending,
                                                         unsigned *bad) {
    const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0)), top3 = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i low6 = _mm_set1_epi8(0x3F);
    size_t j = *jp, n = *np;
    unsigned carry = *pending;
    while (j + 17 <= length && n + 16 <= capacity) {
        __m128i a = loadBlock(text + j);
        if (!carry && !_mm_movemask_epi8(a)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), a);
            n += 16;
            j += 16;
            continue;
        }
        // Continuations must follow two-byte leads exactly, across blocks
        // too, and no longer lead may come: one at the end of a block has
        // its continuations in the next, which another loop may take up.
        __m128i isLead = _mm_cmpeq_epi8(_mm_and_si128(a, top3), top2);
        // (As signed bytes, continuations 0x80-0xBF are the ones below 0xC0.)
        unsigned conts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(a, top2)));
        unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(isLead));
        unsigned longer = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, top3), top3)));
        if (longer | (conts ^ (((leads << 1) | carry) & 0xFFFF))) {
            *bad = 1;
            break;
        }
        carry = leads >> 15;
        // A lead and its continuation give the low byte ((a & 3) << 6) | (b & 0x3F).
        __m128i b = loadBlock(text + j + 1);
        __m128i decoded = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(a, 6), top2), _mm_and_si128(b, low6));
        __m128i units = _mm_or_si128(_mm_and_si128(isLead, decoded), _mm_andnot_si128(isLead, a));
        unsigned m0 = conts & 0xFF, m1 = conts >> 8;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + n), _mm_shuffle_epi8(units, loadBlock(kNarrowShuffles.pick[m0])));
        n += kNarrowShuffles.count[m0];
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + n), _mm_shuffle_epi8(units, loadBlock(kNarrowHighShuffles.pick[m1])));
        n += kNarrowHighShuffles.count[m1];
        j += 16;
    }
    *jp = j;
    *np = n;
    *pending = carry;
}

// The same test and decoding as narrowBlocks, 64 bytes at a time: the
// bytes that are no continuations are packed together by a compress
// (into a register: stored compressed, it is slow on some processors).
// Stops where fewer than 65 bytes of text or 64 of room remain.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) static void narrowBlocks64(
    const uint8_t *text, size_t length, uint8_t *out, size_t capacity, size_t *jp, size_t *np, unsigned *pending,
    unsigned *bad) {
    const __m512i top2 = _mm512_set1_epi8(static_cast<char>(0xC0)), top3 = _mm512_set1_epi8(static_cast<char>(0xE0));
    const __m512i low6 = _mm512_set1_epi8(0x3F);
    size_t j = *jp, n = *np;
    uint64_t carry = *pending;
    while (j + 65 <= length && n + 64 <= capacity) {
        __m512i a = _mm512_loadu_si512(text + j);
        if (!carry && !_mm512_movepi8_mask(a)) {
            _mm512_storeu_si512(out + n, a);
            n += 64;
            j += 64;
            continue;
        }
        __m512i top3Bits = _mm512_and_si512(a, top3);
        uint64_t leads = _mm512_cmpeq_epi8_mask(top3Bits, top2);
        uint64_t longer = _mm512_cmpeq_epi8_mask(top3Bits, top3);
        uint64_t conts = _mm512_cmplt_epi8_mask(a, top2);
        if (longer | (conts ^ ((leads << 1) | carry))) {
            *bad = 1;
            break;
        }
        carry = leads >> 63;
        __m512i b = _mm512_loadu_si512(text + j + 1);
        __m512i decoded = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(a, 6), top2), _mm512_and_si512(b, low6));
        __m512i units = _mm512_mask_blend_epi8(leads, a, decoded);
        _mm512_storeu_si512(out + n, _mm512_maskz_compress_epi8(~conts, units));
        n += static_cast<size_t>(__builtin_popcountll(~conts));
        j += 64;
    }
    *jp = j;
    *np = n;
    *pending = static_cast<unsigned>(carry);
}

// Widens the last bytes of buf[0, *ip) in place, sixteen at a time from the
// end, writing the text backwards from *outp. The output of a block ends at
// or after its input (bytes before it can only add to its position), and
// the right-aligned stores reach at most 32 bytes below the block's end:
// into the block before it, which is therefore loaded before the stores,
// and restored when the loop ends (those bytes there are not yet output).
__attribute__((target("ssse3"))) static void widenBlocksBackwards(uint8_t *buf, size_t *ip, uint8_t **outp) {
    size_t i = *ip;
    uint8_t *out = *outp;
    if (i < 32) return;
    __m128i v = loadBlock(buf + i - 16);
    for (; i >= 32; i -= 16) {
        __m128i before = loadBlock(buf + i - 32);
        unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (!high) {
            out -= 16;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        } else {
            __m128i pairs0, pairs1;
            widenedPairs(v, &pairs0, &pairs1);
            unsigned m0 = high & 0xFF, m1 = high >> 8;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out - 16),
                             _mm_shuffle_epi8(pairs1, loadBlock(kWidenRightShuffles.pick[m1])));
            out -= kWidenRightShuffles.count[m1];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out - 16),
                             _mm_shuffle_epi8(pairs0, loadBlock(kWidenRightShuffles.pick[m0])));
            out -= kWidenRightShuffles.count[m0];
        }
        v = before;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + i - 16), v);
    *ip = i;
    *outp = out;
}
#endif

void widenBytesInPlace(uint8_t *buf, size_t count, size_t length) {
    size_t i = count;
    uint8_t *out = buf + length;
#if KX4_VECTOR_CODERS
    if (g_vectorCoders) widenBlocksBackwards(buf, &i, &out);
#endif
    // Each byte's output starts at or after the byte itself: nothing not
    // yet read is overwritten.
    while (i > 0) {
        uint8_t b = buf[--i];
        if (b < 0x80) {
            *--out = b;
        } else {
            *--out = static_cast<uint8_t>(0x80 | (b & 0x3F));
            *--out = static_cast<uint8_t>(0xC0 | (b >> 6));
        }
    }
}

void widenBytes(const uint8_t *bytes, size_t count, uint8_t *out) {
    size_t i = 0;
#if KX4_VECTOR_CODERS
    if (g_vectorCoders) i = widenBlocks(bytes, count, &out);
#endif
    while (i < count) {
        // Runs of ASCII are copied eight bytes at a time.
        if (i + 8 <= count && (load8(bytes + i) & kHighBits) == 0) {
            memcpy(out, bytes + i, 8);
            out += 8;
            i += 8;
            continue;
        }
        uint8_t b = bytes[i++];
        // Branchless: a high byte becomes the two-byte form C2/C3 xx, an
        // ASCII byte is written once and the pointer advances by one.
        unsigned high = b >> 7;
        out[0] = (uint8_t)(high ? (0xC0 | (b >> 6)) : b);
        out[1] = (uint8_t)(0x80 | (b & 0x3F));
        out += 1 + high;
    }
}

// Decodes one sequence at text[i]; malformed bytes decode as themselves so
// that nothing is ever read past the end.
static inline uint32_t decodeOne(const uint8_t *text, size_t length, size_t *i) {
    uint8_t b = text[*i];
    size_t need;
    uint32_t cp;
    if (b < 0x80) {
        *i += 1;
        return b;
    } else if (b >= 0xC0 && b < 0xE0) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
        need = 2;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF8) {
        need = 3;
        cp = b & 0x07;
    } else {
        *i += 1;
        return b;
    }
    if (*i + need >= length) {  // truncated sequence
        *i += 1;
        return b;
    }
    for (size_t k = 1; k <= need; k++) {
        uint8_t c = text[*i + k];
        if ((c & 0xC0) != 0x80) {
            *i += 1;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    *i += need + 1;
    return cp;
}

size_t internalUnitCount(const uint8_t *text, size_t length) {
    size_t units = 0;
    size_t i = 0;
    while (i < length) {
        if (i + 8 <= length && (load8(text + i) & kHighBits) == 0) {
            units += 8;
            i += 8;
            continue;
        }
        uint32_t cp = decodeOne(text, length, &i);
        units += cp > 0xFFFF ? 2 : 1;
    }
    return units;
}

struct LeadForms {
    uint8_t form[256];
    constexpr LeadForms() : form() {
        for (int b = 0; b < 256; b++) form[b] = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : 2;
    }
};
static constexpr LeadForms kLeadForms;
static const uint8_t *const kLeadForm = kLeadForms.form;

template <typename Unit>
static size_t decodeUnitsFrom(const uint8_t *text, size_t length, Unit *out, size_t capacity, size_t i, size_t n) {
    while (i < length) {
        if (i + 8 <= length && n + 8 <= capacity && (load8(text + i) & kHighBits) == 0) {
            for (int k = 0; k < 8; k++) out[n + k] = text[i + k];
            n += 8;
            i += 8;
            continue;
        }
        if (n == capacity) return kTooSmall;
        // The common cases, ASCII and two-byte forms (every widened byte),
        // without data-dependent branches: with random bytes a branch on the
        // form would be mispredicted half the time. The lead byte's class
        // comes from a table so that the one branch left (to the general
        // decoder) is taken only for other forms.
        unsigned b = text[i];
        unsigned c = i + 1 < length ? text[i + 1] : 0;
        unsigned form = kLeadForm[b];  // 0 ASCII, 1 two-byte lead, 2 other
        unsigned continued = (c & 0xC0) == 0x80;
        unsigned two = form & continued;
        if (((form >> 1) | (form & (continued ^ 1))) == 0) {
            unsigned mask = 0u - two;
            unsigned decoded = ((b & 0x1F) << 6) | (c & 0x3F);
            out[n++] = (Unit)((decoded & mask) | (b & ~mask));
            i += 1 + two;
            continue;
        }
        uint32_t cp = decodeOne(text, length, &i);
        if (cp > 0xFFFF) {
            if (n + 2 > capacity) return kTooSmall;
            cp -= 0x10000;
            out[n++] = (Unit)(0xD800 + (cp >> 10));
            out[n++] = (Unit)(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = (Unit)cp;
        }
    }
    return n;
}

// Text made only of ASCII and two-byte forms (every widened byte string)
// decodes eight bytes at a time: each byte is either a start, written at n
// (n advancing by one), or the continuation of the start before it, with
// nothing depending on which. Anything else (longer forms, stray or missing
// continuations) marks the pass bad and the general decoder starts over.
// Returns the units written, or kTooSmall when the text is not such text.
template <typename Unit>
static size_t decodeTwoByteForms(const uint8_t *text, size_t length, Unit *out, size_t capacity, size_t *stop) {
    size_t j = 0, n = 0;
    unsigned bad = 0, pending = 0;  // pending: the byte before was a lead
#if KX4_VECTOR_CODERS
    if (sizeof(Unit) == 1 && g_vectorCoders) {
        if (g_wideVectorCoders)
            narrowBlocks64(text, length, reinterpret_cast<uint8_t *>(out), capacity, &j, &n, &pending, &bad);
        if (!bad) narrowBlocks(text, length, reinterpret_cast<uint8_t *>(out), capacity, &j, &n, &pending, &bad);
        if (bad) return kTooSmall;
    }
#endif
    // j + 9 <= length: every byte's successor is readable; n + 8 <= capacity:
    // eight writes stay inside out.
    while (j + 9 <= length && n + 8 <= capacity) {
        const uint8_t *p = text + j;
        if (!pending && (load8(p) & kHighBits) == 0) {
            for (int k = 0; k < 8; k++) out[n + k] = p[k];
            n += 8;
            j += 8;
            continue;
        }
        // The forms of all eight bytes at once: bit 7 of each byte lane
        // says whether that byte is a continuation (10xxxxxx), a two-byte
        // lead (110xxxxx) or a longer lead (111xxxxx). Continuations must
        // follow leads exactly, across the block boundary too.
        uint64_t w = load8(p), shift1 = w << 1, shift2 = w << 2;
        uint64_t continuations = w & ~shift1 & kHighBits;
        uint64_t leads = w & shift1 & ~shift2 & kHighBits;
        uint64_t longer = w & shift1 & shift2 & kHighBits;
        bad |= (longer | (continuations ^ ((leads << 8) | (uint64_t)pending << 7))) != 0;
        pending = (unsigned)(leads >> 63);
        for (int k = 0; k < 8; k++) {
            unsigned b = p[k], next = p[k + 1];
            unsigned mask = 0u - (unsigned)((leads >> (8 * k + 7)) & 1);
            unsigned decoded = ((b & 0x1F) << 6) | (next & 0x3F);
            out[n] = (Unit)((decoded & mask) | (b & ~mask));
            n += 1 ^ (unsigned)((continuations >> (8 * k + 7)) & 1);
        }
        j += 8;
        if (bad) return kTooSmall;
    }
    // The general decoder takes over at a start: a trailing lead's
    // continuation was already used, so it must really be one.
    if (pending && (text[j] & 0xC0) != 0x80) return kTooSmall;
    *stop = j + pending;
    return n;
}

template <typename Unit>
static size_t decodeUnits(const uint8_t *text, size_t length, Unit *out, size_t capacity) {
    size_t stop = 0;
    size_t n = decodeTwoByteForms(text, length, out, capacity, &stop);
    if (n == kTooSmall) return decodeUnitsFrom(text, length, out, capacity, 0, 0);
    return decodeUnitsFrom(text, length, out, capacity, stop, n);
}

size_t narrowInternal(const uint8_t *text, size_t length, uint8_t *out, size_t capacity) {
    return decodeUnits<uint8_t>(text, length, out, capacity);
}

size_t wholeSequencePrefix(const uint8_t *text, size_t length, size_t limit) {
    if (length <= limit) return length;
    // Cut before the first byte, from text[limit] back, that is no
    // continuation. Four continuations in a row cannot all belong to one
    // sequence (a lead has at most three), so the one at limit is stray and
    // the cut may fall there.
    for (size_t end = limit; end + 3 >= limit && end > 0; end--)
        if ((text[end] & 0xC0) != 0x80) return end;
    return limit;
}

size_t internalToUtf16(const uint8_t *text, size_t length, uint16_t *out, size_t capacity) {
    return decodeUnits<uint16_t>(text, length, out, capacity);
}

size_t utf16InternalLength(const uint16_t *units, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        uint16_t u = units[i];
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
    return n;
}

void utf16ToInternal(const uint16_t *units, size_t count, uint8_t *out) {
    // Surrogates are encoded one by one, so lone surrogates survive too.
    for (size_t i = 0; i < count; i++) {
        uint16_t u = units[i];
        if (u < 0x80) {
            *out++ = (uint8_t)u;
        } else if (u < 0x800) {
            *out++ = (uint8_t)(0xC0 | (u >> 6));
            *out++ = (uint8_t)(0x80 | (u & 0x3F));
        } else {
            *out++ = (uint8_t)(0xE0 | (u >> 12));
            *out++ = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
            *out++ = (uint8_t)(0x80 | (u & 0x3F));
        }
    }
}

}  // namespace kx4
