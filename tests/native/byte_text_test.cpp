// Byte text must survive widening to the engine's encoding and narrowing
// back, for every byte value and at every alignment of the fast paths.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "byte_text.h"
#include "check.h"

using namespace kx4;

static std::vector<uint8_t> widen(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out(widenedLength(in.data(), in.size()) + 1);
    widenBytes(in.data(), in.size(), out.data());
    out.pop_back();
    return out;
}

static std::vector<uint8_t> narrow(const std::vector<uint8_t> &internal) {
    std::vector<uint8_t> out(internalUnitCount(internal.data(), internal.size()));
    CHECK(narrowInternal(internal.data(), internal.size(), out.data(), out.size()) == out.size());
    return out;
}

static void roundTrips() {
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; i++) all.push_back(static_cast<uint8_t>(i));
    std::mt19937 rng(7);
    std::vector<uint8_t> random(100003);
    for (auto &b : random) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> mostlyAscii(4099, 'a');
    mostlyAscii[4098] = 0xE9;
    mostlyAscii[8] = 0x80;
    const std::vector<uint8_t> cases[] = {{}, all, random, mostlyAscii, {0}, {0xFF}, {0xFF, 0}};
    for (const auto &c : cases) {
        // Every start offset, so the eight-byte fast paths meet every alignment.
        for (size_t skip = 0; skip < 9 && skip <= c.size(); skip++) {
            std::vector<uint8_t> in(c.begin() + skip, c.end());
            std::vector<uint8_t> w = widen(in);
            CHECK_MSG(internalUnitCount(w.data(), w.size()) == in.size(), "size %zu skip %zu", c.size(), skip);
            CHECK_MSG(narrow(w) == in, "size %zu skip %zu", c.size(), skip);
            CHECK(isAscii(in.data(), in.size()) == (w.size() == in.size()));
        }
    }
}

static void widenedForm() {
    // Bytes 0x80-0xFF become the two-byte forms of U+0080-U+00FF, never raw:
    // a raw leading 0x80-0xFF byte would make the engine see a symbol.
    const uint8_t in[] = {0x41, 0x80, 0xFF, 0x00};
    const uint8_t want[] = {0x41, 0xC2, 0x80, 0xC3, 0xBF, 0x00};
    std::vector<uint8_t> w = widen(std::vector<uint8_t>(in, in + 4));
    CHECK(w.size() == sizeof want && memcmp(w.data(), want, sizeof want) == 0);
}

static void utf16() {
    // Lone surrogates and pairs are kept unit for unit.
    const uint16_t units[] = {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0xD800, 0, 0xFFFF};
    size_t n = sizeof units / sizeof units[0];
    std::vector<uint8_t> internal(utf16InternalLength(units, n));
    utf16ToInternal(units, n, internal.data());
    CHECK(internalUnitCount(internal.data(), internal.size()) == n);
    std::vector<uint16_t> back(n);
    CHECK(internalToUtf16(internal.data(), internal.size(), back.data(), n) == n);
    CHECK(memcmp(back.data(), units, sizeof units) == 0);
    // Narrowing keeps the low byte of each unit.
    std::vector<uint8_t> low = narrow(internal);
    CHECK(low.size() == n && low[2] == 0xAC && low[3] == 0x3D);
}

static void fourByteSequences() {
    // A non-BMP character in plain UTF-8 counts as two units (a pair).
    const uint8_t smile[] = {0xF0, 0x9F, 0x98, 0x80};
    CHECK(internalUnitCount(smile, 4) == 2);
    uint16_t units[2];
    CHECK(internalToUtf16(smile, 4, units, 2) == 2);
    CHECK(units[0] == 0xD83D && units[1] == 0xDE00);
    // Sized by character count (1), the buffer is too small: reported, not overrun.
    uint16_t one[1];
    CHECK(internalToUtf16(smile, 4, one, 1) == kTooSmall);
}

static void malformedStaysInBounds() {
    // Truncated and invalid sequences decode byte by byte, never past the end,
    // also where the eight-byte fast path meets them.
    std::vector<uint8_t> leadAtBlockEnd(20, 'a');  // a lead ending an eight-byte block, no continuation
    leadAtBlockEnd[7] = 0xC3;
    std::vector<uint8_t> strayInBlock(20, 'a');
    strayInBlock[3] = 0x80;
    const std::vector<uint8_t> cases[] = {{0xC3}, {0xE2, 0x82}, {0xF0, 0x9F, 0x98}, {0x80, 0x41}, {0xC3, 0x41}, {0xFF},
                                          leadAtBlockEnd, strayInBlock};
    for (const auto &c : cases) {
        std::vector<uint8_t> copy(c);  // exact-size heap block for sanitizers
        size_t n = internalUnitCount(copy.data(), copy.size());
        CHECK(n == copy.size());
        std::vector<uint8_t> out(n);
        CHECK(narrowInternal(copy.data(), copy.size(), out.data(), n) == n);
        CHECK(out == copy);  // each malformed byte stands for itself
    }
}

// The low byte of each unit, decoded one sequence at a time with no fast
// path: what every coder must agree with. Malformed bytes stand for
// themselves.
static std::vector<uint8_t> referenceNarrow(const std::vector<uint8_t> &t) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < t.size()) {
        uint8_t b = t[i];
        size_t need = b >= 0xC0 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF8 ? 3 : 0;
        bool whole = need && i + need < t.size();
        for (size_t k = 1; whole && k <= need; k++) whole = (t[i + k] & 0xC0) == 0x80;
        if (!whole) {
            out.push_back(b);
            i++;
            continue;
        }
        uint32_t cp = b & (0x3F >> need);
        for (size_t k = 1; k <= need; k++) cp = (cp << 6) | (t[i + k] & 0x3F);
        if (cp > 0xFFFF) {  // a surrogate pair: two units
            cp -= 0x10000;
            out.push_back(static_cast<uint8_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<uint8_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<uint8_t>(cp));
        }
        i += need + 1;
    }
    return out;
}

// One of the narrowing coders for the life of the object: 0 the 64-byte
// one (where the processor has it), 1 the 16-byte one, 2 eight bytes at a
// time.
class Coder {
  public:
    explicit Coder(int coder)
        : vector_(useVectorCoders(coder < 2)), wide_(useWideVectorCoders(coder == 0)) {}
    ~Coder() {
        useVectorCoders(vector_);
        useWideVectorCoders(wide_);
    }

  private:
    bool vector_, wide_;
};

// Texts where the sixteen- and eight-byte paths meet every kind of byte at
// every position of a block: long runs of one form with a few others mixed
// in (a three-byte form, a stray continuation, a lead without its
// continuation, a lead at the end of a block), so that a path must both
// handle its own form and hand over cleanly when it meets another.
static void codersAgree() {
    std::mt19937 rng(11);
    const std::vector<uint8_t> pieces[] = {
        {'a'}, {0xC2, 0x80}, {0xC3, 0xBF}, {0xC4, 0x80}, {0xDF, 0xBF}, {0xE2, 0x82, 0xAC},
        {0xF0, 0x9F, 0x98, 0x80}, {0x80}, {0xC3}, {0xE2, 0x82}, {0xFF}, {0xC3, 'a'}};
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> text;
        size_t length = rng() % (round % 2 ? 80 : 300);  // several 64-byte blocks too
        // Mostly widened bytes (the common case), sometimes anything.
        bool anything = round % 3 == 0;
        while (text.size() < length) {
            unsigned r = rng() % 100;
            const std::vector<uint8_t> &p = r < 45 ? pieces[0] : r < 90 || !anything ? pieces[1 + rng() % 2]
                                                                         : pieces[3 + rng() % 9];
            text.insert(text.end(), p.begin(), p.end());
        }
        std::vector<uint8_t> want = referenceNarrow(text);
        for (int coder = 0; coder < 3; coder++) {
            Coder chosen(coder);
            std::vector<uint8_t> copy(text);  // exact-size block for the sanitizers
            size_t n = internalUnitCount(copy.data(), copy.size());
            CHECK_MSG(n == want.size(), "round %d count %zu want %zu", round, n, want.size());
            std::vector<uint8_t> out(n);
            size_t got = narrowInternal(copy.data(), copy.size(), out.data(), n);
            CHECK_MSG(got == n && out == want, "round %d coder %d", round, coder);
            // Sized one short, the coder says so and stays inside.
            if (n) {
                std::vector<uint8_t> small(n - 1);
                CHECK(narrowInternal(copy.data(), copy.size(), small.data(), n - 1) == kTooSmall);
            }
        }
    }
    // Widening: random bytes with ASCII runs, both coders, every length up to
    // a few blocks (the vector loop stops 32 bytes before the end).
    for (int round = 0; round < 600; round++) {
        std::vector<uint8_t> in(rng() % 200);
        for (auto &b : in) b = static_cast<uint8_t>(rng() % 3 ? rng() % 0x80 : rng());
        std::vector<uint8_t> w0, w1;
        for (bool vector : {true, false}) {
            bool was = useVectorCoders(vector);
            (vector ? w1 : w0) = widen(in);
            useVectorCoders(was);
        }
        CHECK_MSG(w0 == w1 && narrow(w0) == in, "widen round %d", round);
        // In place, from the end: the same text, in a buffer of exactly its size.
        for (bool vector : {true, false}) {
            bool was = useVectorCoders(vector);
            std::vector<uint8_t> buf(in);
            buf.resize(w0.size());
            widenBytesInPlace(buf.data(), in.size(), buf.size());
            CHECK_MSG(buf == w0, "in place, round %d vector %d", round, vector);
            useVectorCoders(was);
        }
    }
}

// A three- or four-byte form that begins on the last byte of a 16- or
// 64-byte block, in a text that ends a few bytes later (the block loops
// stop there and the general decoder takes over inside the form): the
// block loops once let its lead through as a character of its own, and
// "...\u20ac" near the end of a string narrowed to E2 82 AC.
static void longerFormAtBlockEnd() {
    const std::vector<uint8_t> forms[] = {{0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}};
    for (size_t lead : {15u, 31u, 63u, 127u})
        for (const auto &form : forms)
            for (size_t tail : {0u, 1u, 5u, 20u}) {
                std::vector<uint8_t> text(lead, 'a');
                text.insert(text.end(), form.begin(), form.end());
                text.insert(text.end(), tail, 'b');
                std::vector<uint8_t> want = referenceNarrow(text);
                for (int coder = 0; coder < 3; coder++) {
                    Coder chosen(coder);
                    std::vector<uint8_t> out(want.size());
                    size_t got = narrowInternal(text.data(), text.size(), out.data(), out.size());
                    CHECK_MSG(got == want.size() && out == want, "lead at %zu, %zu-byte form, tail %zu, coder %d",
                              lead, form.size(), tail, coder);
                }
            }
}

// Narrowed piece by piece at the cuts wholeSequencePrefix chooses, text
// gives what it gives whole: no cut splits a sequence, malformed ones
// included, and no piece narrows to more bytes than it has.
static void piecewiseNarrowing() {
    std::mt19937 rng(5);
    const std::vector<uint8_t> pieces[] = {{'a'}, {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80},
                                           {0x80}, {0xC3}, {0xE2, 0x82}};
    for (int round = 0; round < 2000; round++) {
        std::vector<uint8_t> text;
        while (text.size() < 60) {
            const std::vector<uint8_t> &p = pieces[rng() % 7];
            text.insert(text.end(), p.begin(), p.end());
        }
        std::vector<uint8_t> want = referenceNarrow(text), got;
        size_t limit = 4 + rng() % 9;
        for (size_t pos = 0; pos < text.size();) {
            size_t n = wholeSequencePrefix(text.data() + pos, text.size() - pos, limit);
            CHECK(n > 0 && n <= limit);
            std::vector<uint8_t> out(n);
            size_t units = narrowInternal(text.data() + pos, n, out.data(), n);
            CHECK(units != kTooSmall);
            if (units == kTooSmall) break;
            got.insert(got.end(), out.begin(), out.begin() + units);
            pos += n;
        }
        CHECK_MSG(got == want, "round %d limit %zu", round, limit);
    }
}

int main() {
    roundTrips();
    widenedForm();
    utf16();
    fourByteSequences();
    malformedStaysInBounds();
    codersAgree();
    longerFormAtBlockEnd();
    piecewiseNarrowing();
    // The fixed cases once more on the portable coders alone.
    bool was = useVectorCoders(false);
    roundTrips();
    malformedStaysInBounds();
    useVectorCoders(was);
    return checkResult("byte_text_test");
}
