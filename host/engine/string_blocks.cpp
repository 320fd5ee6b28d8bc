/* Large byte strings that the engine keeps without copying them.
 *
 * A 16 MiB file read would otherwise be copied once more after the read
 * (and the widening), into fresh heap memory; under wine such a copy costs
 * about what the read itself does. The engine can keep a string's text
 * outside its heap. When it interns a new string it offers the text to
 * kx4_adopt_string_data, which keeps exactly the one block that
 * offerStringBlock is pushing, and nothing else; the engine hands the block
 * back through kx4_free_string_data when the string dies.
 *
 * A kept block counts against the heap's limit like heap memory. Blocks are
 * plain system memory until then, so a native may fill one with the heap
 * released. */
#include <stdlib.h>
#include <string.h>

#include "byte_text.h"
#include "engine.h"

namespace kx4 {

namespace {

// In front of the text: the room for it, and what the limit counts once
// the engine keeps the block (the text and this header: a block may be
// larger, with the rest never touched). Sixteen bytes keep the text
// aligned for vector code.
struct BlockHeader {
    size_t capacity;
    size_t counted;
};
const size_t kBlockHeader = 16;
static_assert(sizeof(BlockHeader) <= kBlockHeader, "the header fits");

BlockHeader &headerOf(const char *text) {
    return *reinterpret_cast<BlockHeader *>(const_cast<char *>(text) - kBlockHeader);
}
size_t &countedSize(const char *text) { return headerOf(text).counted; }

// The block being pushed, if any. Only the heap lock's owner interns
// strings, so the lock guards this.
struct Offer {
    const char *text;  // null: nothing is offered
    size_t length;
    bool kept;
};
Offer g_offer = {nullptr, 0, false};

struct Text {
    const char *data;
    size_t length;
};

duk_ret_t pushTextFn(duk_context *ctx, void *udata) {
    Text *t = static_cast<Text *>(udata);
    duk_push_lstring(ctx, t->data, t->length);
    return 1;
}

}  // namespace

char *stringBlockAlloc(size_t count) {
    // No string's text is larger than the heap (a block may hold twice a
    // string's bytes, widened); no overflow below.
    if (count > 2 * kHeapLimit) return nullptr;
    char *raw = static_cast<char *>(malloc(kBlockHeader + count + 1));  // + the terminator the engine wants
    if (!raw) return nullptr;
    reinterpret_cast<BlockHeader *>(raw)->capacity = count;
    return raw + kBlockHeader;
}

void stringBlockFree(char *text) {
    if (text) free(text - kBlockHeader);
}

// Smaller strings are copied as before: a block costs a system allocation
// of its own, and copying a few kilobytes costs nothing.
const size_t kBlockMinimum = 16 * 1024;

// count bytes widened into a new block of length bytes (the block's
// terminator is the spare byte the coder may store into).
static char *widenedBlock(const uint8_t *bytes, size_t count, size_t length) {
    char *block = stringBlockAlloc(length);
    if (block) widenBytes(bytes, count, reinterpret_cast<uint8_t *>(block));
    return block;
}

char *widenIntoBlock(const char *bytes, size_t count, size_t *length) {
    if (count < kBlockMinimum) return nullptr;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(bytes);
    *length = widenedLength(in, count);
    return *length == count ? nullptr : widenedBlock(in, count, *length);
}

jsval newStringFromBlock(JSContext *cx, char *block, size_t count) {
    cx = boundContext(cx);
    if (count < kBlockMinimum) {
        jsval v = hostApi()->newStringN(cx, block, count);
        stringBlockFree(block);
        return v;
    }
    const uint8_t *in = reinterpret_cast<const uint8_t *>(block);
    size_t length = widenedLength(in, count);
    if (length == count) return offerStringBlock(cx, block, count);  // ASCII is its own internal form
    if (length <= headerOf(block).capacity) {
        // Room enough (the reader asked for it): widened where it lies, so
        // no second block is touched.
        widenBytesInPlace(reinterpret_cast<uint8_t *>(block), count, length);
        return offerStringBlock(cx, block, length);
    }
    char *wide = widenedBlock(in, count, length);
    stringBlockFree(block);
    if (!wide) {
        setPendingError(cx, "out of memory");
        return JSVAL_VOID;
    }
    return offerStringBlock(cx, wide, length);
}

jsval offerStringBlock(JSContext *cx, char *text, size_t length) {
    cx = boundContext(cx);
    text[length] = 0;
    countedSize(text) = kBlockHeader + length + 1;
    // A small text is copied by the engine (it is not offered).
    g_offer = {length >= kBlockMinimum ? text : nullptr, length, false};
    Text t{text, length};
    jsval v = pushProtected(cx, pushTextFn, &t);
    // Not kept: an equal string existed already, the limit was reached (the
    // engine then copied it, or failed), or the push failed before.
    if (!g_offer.kept) stringBlockFree(text);
    g_offer = {nullptr, 0, false};
    return v;
}

}  // namespace kx4

extern "C" void *kx4_adopt_string_data(void *, void *data, size_t length) {
    using namespace kx4;
    if (!data || data != g_offer.text || length != g_offer.length || g_offer.kept) return nullptr;
    if (!heapCountExternal(countedSize(g_offer.text))) return nullptr;
    g_offer.kept = true;
    return data;
}

extern "C" void kx4_free_string_data(void *, const void *data) {
    using namespace kx4;
    char *text = static_cast<char *>(const_cast<void *>(data));
    heapUncountExternal(countedSize(text));
    stringBlockFree(text);
}
