/* setTimeout, setInterval, setImmediate and their clear functions. A timer
 * belongs to the context that set it and runs only while that thread waits
 * in the host (event_loop.h). Ids are whole numbers from 1, never reused
 * by the same thread. */
#include "loop_state.h"

#include <math.h>

#include <algorithm>

#include "crash_guard.h"

namespace kx4 {

namespace {

// The longest delay; a longer (or invalid) one means 1 ms, as Node has it.
const double kLongestDelay = 2147483647.0;

bool later(const TimerEntry &a, const TimerEntry &b) {
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

void queueTimer(EventLoop *loop, uint32_t id, TimerRecord &record, int64_t due) {
    record.sequence = loop->nextSequence++;
    loop->queue.push_back(TimerEntry{due, record.sequence, id});
    std::push_heap(loop->queue.begin(), loop->queue.end(), later);
}

// Drops the entries of cleared timers once they outnumber the live ones
// (a timer re-armed on every request would otherwise pile them up).
void dropStaleEntries(EventLoop *loop) {
    if (loop->staleEntries < 64 || loop->staleEntries < loop->timers.size()) return;
    auto live = [loop](const TimerEntry &e) {
        auto it = loop->timers.find(e.id);
        return it != loop->timers.end() && it->second.sequence == e.sequence;
    };
    auto end = std::partition(loop->queue.begin(), loop->queue.end(), live);
    loop->queue.erase(end, loop->queue.end());
    std::make_heap(loop->queue.begin(), loop->queue.end(), later);
    loop->staleEntries = 0;
}

// Delay in ms (argument 1) as microseconds.
int64_t delayArgument(duk_context *ctx) {
    double ms = duk_get_top(ctx) > 1 ? duk_to_number(ctx, 1) : 0;
    if (!(ms >= 1 && ms <= kLongestDelay)) ms = 1;
    return static_cast<int64_t>(floor(ms)) * 1000;
}

// setTimeout(callback, delay, ...arguments) and its kin: what to run, with
// its arguments from `firstArgument` on. interval < 0: an immediate.
duk_ret_t setTimer(duk_context *ctx, const char *name, int64_t delay, int64_t interval, duk_idx_t firstArgument) {
    JSContext *cx = loopContextOf(ctx);
    if (!duk_is_function(ctx, 0)) {
        duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "%s: the callback is not a function", name);
        blameCallingScript(ctx, -1);
        return duk_throw(ctx);
    }
    EventLoop *loop = eventLoopOf(cx, true);
    if (!loop) return throwError(ctx, "out of memory");
    duk_idx_t top = duk_get_top(ctx);
    bool withArguments = top > firstArgument;
    if (withArguments) {
        duk_push_array(ctx);
        duk_dup(ctx, 0);
        duk_put_prop_index(ctx, -2, 0);
        for (duk_idx_t i = firstArgument; i < top; i++) {
            duk_dup(ctx, i);
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i - firstArgument + 1));
        }
    } else {
        duk_dup(ctx, 0);
    }
    uint32_t slot = takeSlot(ctx, loop);
    uint32_t id = loop->nextId++;
    TimerRecord &record = loop->timers[id];
    record.slot = slot;
    record.interval = interval > 0 ? interval : 0;
    record.withArguments = withArguments;
    queueTimer(loop, id, record, interval < 0 ? 0 : loopClock() + delay);
    duk_push_uint(ctx, id);
    return 1;
}

duk_ret_t setIntervalNative(duk_context *ctx) {
    int64_t delay = delayArgument(ctx);
    return setTimer(ctx, "setInterval", delay, delay, 2);
}

duk_ret_t setImmediateNative(duk_context *ctx) { return setTimer(ctx, "setImmediate", 0, -1, 1); }

// clearTimeout(id) and the others: an id that names no timer of this
// thread (undefined, a cleared or finished one) is ignored.
duk_ret_t clearTimerNative(duk_context *ctx) {
    double value = duk_get_top(ctx) > 0 ? duk_to_number(ctx, 0) : 0;
    JSContext *cx = loopContextOf(ctx);
    EventLoop *loop = cx->loop;
    if (!loop || !(value >= 1 && value <= 4294967295.0) || value != floor(value)) return 0;
    auto it = loop->timers.find(static_cast<uint32_t>(value));
    if (it == loop->timers.end()) return 0;
    freeSlot(ctx, loop, it->second.slot);
    loop->timers.erase(it);
    loop->staleEntries++;
    dropStaleEntries(loop);
    return 0;
}

}  // namespace

uint32_t takeSlot(duk_context *ctx, EventLoop *loop) {
    uint32_t slot;
    if (!loop->freeSlots.empty()) {
        slot = loop->freeSlots.back();
        loop->freeSlots.pop_back();
    } else {
        slot = loop->slotCount++;
    }
    duk_push_heapptr(ctx, loop->timerSlots);
    duk_swap_top(ctx, -2);
    duk_put_prop_index(ctx, -2, slot);
    duk_pop(ctx);
    return slot;
}

void freeSlot(duk_context *ctx, EventLoop *loop, uint32_t slot) {
    duk_push_heapptr(ctx, loop->timerSlots);
    duk_push_undefined(ctx);
    duk_put_prop_index(ctx, -2, slot);
    duk_pop(ctx);
    loop->freeSlots.push_back(slot);
}

void runCallback(JSContext *cx, EventLoop *loop, uint32_t slot, bool withArguments, duk_idx_t argc) {
    duk_context *ctx = cx->duk;
    duk_idx_t first = duk_get_top(ctx) - argc;
    duk_push_heapptr(ctx, loop->timerSlots);
    duk_get_prop_index(ctx, -1, slot);
    duk_remove(ctx, -2);
    if (withArguments) {
        duk_idx_t list = duk_get_top_index(ctx);
        duk_size_t length = duk_get_length(ctx, list);
        duk_require_stack(ctx, static_cast<duk_idx_t>(length) + 2);
        for (duk_size_t i = 0; i < length; i++) duk_get_prop_index(ctx, list, static_cast<duk_uarridx_t>(i));
        duk_remove(ctx, list);
        argc = static_cast<duk_idx_t>(length) - 1;  // a timer's: nothing was pushed before
    } else {
        duk_insert(ctx, first);
    }
    if (duk_pcall(ctx, argc) != DUK_EXEC_SUCCESS) reportUncaught(cx, -1);
    duk_pop(ctx);
}

duk_ret_t setTimeoutNative(duk_context *ctx) {
    int64_t delay = delayArgument(ctx);
    return setTimer(ctx, "setTimeout", delay, 0, 2);
}

const duk_function_list_entry kTimerFunctions[] = {
    {"setTimeout", setTimeoutNative, DUK_VARARGS},
    {"setInterval", setIntervalNative, DUK_VARARGS},
    {"setImmediate", setImmediateNative, DUK_VARARGS},
    {"clearTimeout", clearTimerNative, 1},
    {"clearInterval", clearTimerNative, 1},
    {"clearImmediate", clearTimerNative, 1},
    {nullptr, nullptr, 0},
};


int64_t runDueTimers(JSContext *cx) {
    EventLoop *loop = cx->loop;
    duk_context *ctx = cx->duk;
    if (loop->timers.empty() || !duk_check_stack(ctx, 8)) return -1;
    // Timers set by these callbacks wait for the next pass, even when due.
    int64_t now = loopClock();
    uint64_t setBefore = loop->nextSequence;
    CrashGuard guard;
    enterCrashGuard(&guard, cx, "(timer callback)");
    while (!loop->queue.empty()) {
        TimerEntry entry = loop->queue.front();
        if (entry.due > now) break;
        if (entry.sequence >= setBefore) {
            // An immediate set by a callback of this pass (due 0) sorts
            // before the timers still due in it, and ending the pass there
            // would hold those back behind it: it moves behind them, as due
            // now, and the pass ends when it is the first again.
            if (entry.due == now) break;
            std::pop_heap(loop->queue.begin(), loop->queue.end(), later);
            loop->queue.back().due = now;
            std::push_heap(loop->queue.begin(), loop->queue.end(), later);
            continue;
        }
        std::pop_heap(loop->queue.begin(), loop->queue.end(), later);
        loop->queue.pop_back();
        auto it = loop->timers.find(entry.id);
        if (it == loop->timers.end() || it->second.sequence != entry.sequence) {
            if (loop->staleEntries) loop->staleEntries--;
            continue;
        }
        TimerRecord record = it->second;
        if (!record.interval) loop->timers.erase(it);
        runCallback(cx, loop, record.slot, record.withArguments);
        if (!record.interval) {
            freeSlot(ctx, loop, record.slot);
        } else {
            // Still set (the callback may have cleared it): next period, on
            // the original beat unless the thread fell a period behind.
            auto again = loop->timers.find(entry.id);
            if (again != loop->timers.end() && again->second.sequence == entry.sequence) {
                int64_t due = entry.due + record.interval;
                int64_t after = loopClock();
                if (due <= after) due = after + record.interval;
                queueTimer(loop, entry.id, again->second, due);
            }
        }
        if (jobsPending(cx)) runJobs(cx);
    }
    leaveCrashGuard(&guard);
    return nextTimerWait(loop);
}

int64_t nextTimerWait(EventLoop *loop) {
    if (loop->timers.empty()) return -1;
    dropStaleEntries(loop);
    int64_t wait = loop->queue.front().due - loopClock();
    return wait > 0 ? wait : 0;
}

}  // namespace kx4
