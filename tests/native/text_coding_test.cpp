// UTF-8 and base64 coding behind TextEncoder, TextDecoder, btoa and atob:
// every code point of every plane round-trips, and each kind of invalid
// input gives what the web's decoders give.
#include <string>
#include <vector>

#include "../../host/text/base64.h"
#include "../../host/text/utf8.h"
#include "check.h"

using namespace kx4;

static std::string encode(const std::u16string &s) {
    std::string out(utf8Length(reinterpret_cast<const uint16_t *>(s.data()), s.size()), '\0');
    size_t n = utf16ToUtf8(reinterpret_cast<const uint16_t *>(s.data()), s.size(),
                           reinterpret_cast<uint8_t *>(&out[0]));
    CHECK(n == out.size());
    return out;
}

// The decoded text, or "<invalid>" when a fatal decode refused it.
static std::u16string decode(const std::string &bytes, bool fatal) {
    std::u16string out(bytes.size(), u'\0');
    size_t n = utf8ToUtf16(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                           reinterpret_cast<uint16_t *>(&out[0]), fatal);
    if (n == kInvalidUtf8) return u"<invalid>";
    CHECK(n <= bytes.size());
    out.resize(n);
    return out;
}

static std::u16string unitsOf(uint32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    c -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// Every scalar value, one at a time and all of a plane at once, with the
// length UTF-8 gives it.
static void roundTripsEveryCodePoint() {
    for (uint32_t plane = 0; plane <= 16; plane++) {
        std::u16string whole;
        for (uint32_t c = plane << 16; c <= (plane << 16 | 0xFFFF); c++) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            std::u16string one = unitsOf(c);
            std::string bytes = encode(one);
            size_t expected = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            CHECK_MSG(bytes.size() == expected, "U+%X takes %zu bytes", c, bytes.size());
            CHECK_MSG(decode(bytes, true) == one, "U+%X", c);
            whole += one;
        }
        CHECK_MSG(decode(encode(whole), true) == whole, "plane %u", plane);
    }
}

static void encodesKnownBytes() {
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"", ""},
        {std::u16string(u"A\0B", 3), std::string("A\0B", 3)},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        // Lone surrogates, either half, anywhere, become U+FFFD.
        {std::u16string(1, 0xD800), "\xEF\xBF\xBD"},
        {std::u16string(1, 0xDC00) + u"x", "\xEF\xBF\xBDx"},
        {u"x" + std::u16string(1, 0xDBFF), "x\xEF\xBF\xBD"},
        // A low half before a high half is two lone halves.
        {std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) CHECK(encode(c.text) == c.bytes);
}

static void decodesInvalidInput() {
    const std::u16string R = u"\uFFFD";
    struct Case {
        const char *what;
        std::string bytes;
        std::u16string replaced;
    } cases[] = {
        {"a lone continuation byte", "a\x80z", u"a" + R + u"z"},
        {"bytes that never start anything", "\xC0\xC1\xF5\xFF", R + R + R + R},
        {"an overlong slash", "\xC0\xAF", R + R},
        {"an overlong three-byte form", "\xE0\x80\xAF", R + R + R},
        {"an encoded surrogate", "\xED\xA0\x80", R + R + R},
        {"a code point past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        // A cut sequence is one replacement, and the byte that cut it counts.
        {"a three-byte form cut by ASCII", "\xE2\x82" "A", R + u"A"},
        {"a four-byte form cut short", "\xF0\x9F\x98", R},
        {"a two-byte form at the end", "ok\xC3", u"ok" + R},
        {"a start byte cut by a start byte", "\xE2\xC3\xA9", R + u"\u00E9"},
    };
    for (const Case &c : cases) {
        CHECK_MSG(decode(c.bytes, false) == c.replaced, "%s", c.what);
        CHECK_MSG(decode(c.bytes, true) == u"<invalid>", "%s (fatal)", c.what);
    }
    // A BOM is text to this layer (TextDecoder strips it).
    CHECK(decode("\xEF\xBB\xBFx", true) == u"\uFEFFx");
}

static std::string b64(const std::string &bytes) {
    std::string out(base64EncodedLength(bytes.size()), '\0');
    base64Encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &out[0]);
    return out;
}

static std::string unb64(const std::u16string &text) {
    std::string out(text.size() * 3 / 4 + 1, '\0');
    size_t n = base64Decode(reinterpret_cast<const uint16_t *>(text.data()), text.size(),
                            reinterpret_cast<uint8_t *>(&out[0]));
    if (n == kInvalidBase64) return "<invalid>";
    CHECK(n <= text.size() * 3 / 4);
    out.resize(n);
    return out;
}

static void base64() {
    struct Encoded {
        std::string bytes;
        std::string text;
    } encoded[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const Encoded &c : encoded) {
        CHECK(b64(c.bytes) == c.text);
        CHECK(unb64(std::u16string(c.text.begin(), c.text.end())) == c.bytes);
    }
    std::string all;
    for (int i = 0; i < 256; i++) all += static_cast<char>(i);
    std::string text = b64(all);
    CHECK(unb64(std::u16string(text.begin(), text.end())) == all);

    struct Decoded {
        std::u16string text;
        std::string bytes;
    } decoded[] = {
        // Padding may be left out; white space goes anywhere.
        {u"Zg", "f"}, {u"Zm8", "fo"}, {u" Zm9v\r\n Yg ==\t", "foob"}, {u"Zg= =", "f"},
        // Bits past the last whole byte are dropped, not checked.
        {u"Zh==", "f"},
        {u"A", "<invalid>"}, {u"Zg=", "<invalid>"}, {u"Zg===", "<invalid>"}, {u"Z=g=", "<invalid>"},
        {u"Zm9v-_==", "<invalid>"}, {u"Zm9v\u00C0", "<invalid>"}, {u"Zm9v\u0100AAA", "<invalid>"},
        {u"Zm9\vv", "<invalid>"}, {u"====", "<invalid>"},
    };
    for (const Decoded &c : decoded) CHECK(unb64(c.text) == c.bytes);
}

int main() {
    roundTripsEveryCodePoint();
    encodesKnownBytes();
    decodesInvalidInput();
    base64();
    return checkResult("text_coding_test");
}
