/* What a context's event loop holds. The script values (job functions and
 * arguments, timer callbacks, rejected promises) live in arrays in the
 * context's own thread stash, so the collector sees them; the loop keeps
 * their heap pointers, which stay valid while the stash holds them. */
#ifndef KX4_LOOP_STATE_H
#define KX4_LOOP_STATE_H

#include <stdint.h>

#include <windows.h>

#include <unordered_map>
#include <vector>

#include "event_loop.h"

namespace kx4 {

// A place in the timer queue; ordered by due time, then by the order the
// timers were set in.
struct TimerEntry {
    int64_t due;
    uint64_t sequence;
    uint32_t id;
};

struct TimerRecord {
    uint32_t slot;          // index of its callback in the timer slots array
    uint64_t sequence;      // of its live entry (an older entry is stale)
    int64_t interval;       // microseconds between runs; 0: runs once
    bool withArguments;     // the slot holds [callback, arguments...]
};

// An event a module waits for (kx4WatchEvent): the loop's own duplicate of
// its handle, and the callback's slot.
struct EventWatch {
    HANDLE event;
    void *source;      // the module's handle, which kx4UnwatchEvent names
    uint32_t slot;
    int64_t deadline;  // loopClock() time of the time-out; -1: none
    bool repeat;       // stays until cancelled, called at every signal
};

// Fewer than WaitForMultipleObjects takes, leaving room for the loop's own.
const size_t kMaxWatches = 60;

struct EventLoop {
    // Jobs: pairs (function, argument) at [2*jobHead, 2*jobTail) of jobs.
    void *jobs = nullptr;
    uint32_t jobHead = 0;
    uint32_t jobTail = 0;
    int draining = 0;  // nesting of runJobs (a job may wait, and waits run jobs)
    // Rejected promises nobody watched yet: triples (promise, file, line).
    void *rejections = nullptr;
    uint32_t rejectionCount = 0;

    void *timerSlots = nullptr;
    std::vector<uint32_t> freeSlots;
    uint32_t slotCount = 0;
    std::vector<TimerEntry> queue;  // a binary min-heap
    size_t staleEntries = 0;        // entries of cleared timers still queued
    std::unordered_map<uint32_t, TimerRecord> timers;
    uint32_t nextId = 1;
    uint64_t nextSequence = 0;

    std::vector<EventWatch> watches;
    // Where the next wait starts in watches: a wait reports only the first
    // of several signalled events, so the start turns to keep one busy
    // event from starving the others.
    size_t watchTurn = 0;
};

// The context running a host-internal native called on ctx; throws when
// the call comes from elsewhere.
JSContext *loopContextOf(duk_context *ctx);

// Timer natives (timers.cpp), for defineLoopGlobals.
extern const duk_function_list_entry kTimerFunctions[];
duk_ret_t setTimeoutNative(duk_context *ctx);
// Runs the timers due now; returns microseconds until the next, or -1.
int64_t runDueTimers(JSContext *cx);
// Microseconds until the next timer is due (0: one is), or -1 for none.
int64_t nextTimerWait(EventLoop *loop);
// A slot of the callback array for the value on the stack top (popped),
// and its release.
uint32_t takeSlot(duk_context *ctx, EventLoop *loop);
void freeSlot(duk_context *ctx, EventLoop *loop, uint32_t slot);
// Calls the callback in slot with its arguments (withArguments: the slot
// holds [callback, arguments...]) or with `argc` values pushed before the
// call (they are popped); errors go to the reporter.
void runCallback(JSContext *cx, EventLoop *loop, uint32_t slot, bool withArguments, duk_idx_t argc = 0);

// Queues job(argument) on the context (the function and argument are at
// the stack's top two places and are popped). False when out of memory.
void enqueueJob(JSContext *cx, EventLoop *loop);

}  // namespace kx4

#endif
