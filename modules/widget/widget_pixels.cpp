// The pixels of the image strings draw painted last, kept as bytes.
//
// An imageContent string crosses into native code as bytes by narrowing
// every character, which costs more than the painting itself (about a
// millisecond for 256 x 256 pixels), and an application paints the same
// few images over and over. So draw keeps the bytes of the last images it
// painted, keyed by the string itself: the value word is the engine
// string's address, and each cached string is kept (kx4KeepValue), so it
// cannot die and hand its address to another string while its bytes are
// cached. Strings are immutable: the same address means the same pixels.
//
// The cache holds up to ENTRIES images and keeps pinned strings alive past
// the application's own use of them, so it keeps at most BUDGET characters
// besides the newest image. Everything here runs with the heap held, which
// serialises it; only a lease's end comes without it.
#include <stdlib.h>
#include <string.h>
#include "widget.h"

namespace widget {

namespace {

const int ENTRIES = 8;
const size_t BUDGET = 2u << 20;

struct Entry {
    jsval word;           // the pinned string; 0 when the entry is empty
    char *bytes;          // its characters narrowed to bytes
    size_t length;
    unsigned long lastUse;
    volatile LONG users;  // leases painting from `bytes` right now
};

Entry entries[ENTRIES];
unsigned long useClock;

const char *const pinNames[ENTRIES] = {"kx4ui.drawnImage.0", "kx4ui.drawnImage.1", "kx4ui.drawnImage.2",
                                       "kx4ui.drawnImage.3", "kx4ui.drawnImage.4", "kx4ui.drawnImage.5",
                                       "kx4ui.drawnImage.6", "kx4ui.drawnImage.7"};

bool pin(JSContext *cx, int i, jsval v) { return kx4KeepValue(api, cx, pinNames[i], v) != 0; }

// Still pinned: the global property holds exactly this entry's string.
bool stillPinned(JSContext *cx, int i) {
    return api->getPropertyValue(cx, api->getGlobalObject(cx), pinNames[i]) == entries[i].word;
}

void evict(JSContext *cx, int i) {
    free(entries[i].bytes);
    entries[i].bytes = 0;
    entries[i].length = 0;
    entries[i].word = 0;
    pin(cx, i, JSVAL_VOID);  // the string may go now
}

bool idle(int i) { return InterlockedCompareExchange(&entries[i].users, 0, 0) == 0; }

// An entry to fill: an empty one, else the least recently used idle one.
int freeEntry(JSContext *cx) {
    int victim = -1;
    for (int i = 0; i < ENTRIES; ++i) {
        if (!idle(i)) continue;
        if (!entries[i].word) return i;
        if (victim < 0 || entries[i].lastUse < entries[victim].lastUse) victim = i;
    }
    if (victim >= 0) evict(cx, victim);
    return victim;
}

// Keeps the pinned strings other than `keep` within the budget.
void trim(JSContext *cx, int keep) {
    for (;;) {
        size_t total = 0;
        int oldest = -1;
        for (int i = 0; i < ENTRIES; ++i) {
            if (i == keep || !entries[i].word) continue;
            total += entries[i].length;
            if (idle(i) && (oldest < 0 || entries[i].lastUse < entries[oldest].lastUse)) oldest = i;
        }
        if (total <= BUDGET || oldest < 0) return;
        evict(cx, oldest);
    }
}

}  // namespace

void PixelLease::take(JSContext *cx, jsval content) {
    if (!JSVAL_IS_STRING(content)) {
        // Not a string: converted each time (its text may change); a
        // buffer gives its bytes.
        bytes = kx4ValueBytesFor(api, cx, content, &length, "Widget.draw");
        return;
    }
    for (int i = 0; i < ENTRIES; ++i) {
        if (entries[i].word != content || !stillPinned(cx, i)) continue;
        InterlockedIncrement(&entries[i].users);
        entries[i].lastUse = ++useClock;
        entry = i;
        bytes = entries[i].bytes;
        length = entries[i].length;
        return;
    }
    bytes = kx4ValueBytesFor(api, cx, content, &length, "Widget.draw");
    if (kx4ErrorPending(api, cx) || length == 0) return;
    // Cached when there is room and memory; otherwise painted from the
    // narrowed text, which lasts as long as this native call.
    int i = freeEntry(cx);
    if (i < 0) return;
    char *copy = (char *)malloc(length);
    if (!copy) return;
    memcpy(copy, bytes, length);
    if (!pin(cx, i, content)) {
        free(copy);
        return;
    }
    entries[i].word = content;
    entries[i].bytes = copy;
    entries[i].length = length;
    entries[i].lastUse = ++useClock;
    InterlockedIncrement(&entries[i].users);
    entry = i;
    bytes = copy;
    trim(cx, i);
}

PixelLease::~PixelLease() {
    if (entry >= 0) InterlockedDecrement(&entries[entry].users);
}

}  // namespace widget
