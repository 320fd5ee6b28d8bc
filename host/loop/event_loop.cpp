/* A context's event loop: the job queue, the report of promises rejected
 * with nobody watching, and the waits that run callbacks as they fall due. */
#include "loop_state.h"

#include <windows.h>

#include <string>

#include "crash_guard.h"
#include "error_report.h"

namespace kx4 {

namespace {

const char kJobsKey[] = DUK_HIDDEN_SYMBOL("kx4.jobs");
const char kRejectionsKey[] = DUK_HIDDEN_SYMBOL("kx4.rejections");
const char kTimerSlotsKey[] = DUK_HIDDEN_SYMBOL("kx4.timerSlots");

// Compacting the job array once this many pairs ran keeps a long chain of
// jobs (each queueing the next) from growing it without end.
const uint32_t kJobsCompactAt = 1024;

// An array kept in the context's thread stash under key; its heap pointer.
void *stashedArray(duk_context *ctx, const char *key) {
    duk_push_thread_stash(ctx, ctx);
    duk_push_array(ctx);
    void *array = duk_get_heapptr(ctx, -1);
    duk_put_prop_string(ctx, -2, key);
    duk_pop(ctx);
    return array;
}

duk_ret_t makeLoopFn(duk_context *ctx, void *udata) {
    EventLoop *loop = static_cast<EventLoop *>(udata);
    loop->jobs = stashedArray(ctx, kJobsKey);
    loop->rejections = stashedArray(ctx, kRejectionsKey);
    loop->timerSlots = stashedArray(ctx, kTimerSlotsKey);
    return 0;
}

// Moves the jobs not yet run to the array's start.
void compactJobs(duk_context *ctx, EventLoop *loop) {
    duk_push_heapptr(ctx, loop->jobs);
    uint32_t from = 2 * loop->jobHead, count = 2 * (loop->jobTail - loop->jobHead);
    for (uint32_t i = 0; i < count; i++) {
        duk_get_prop_index(ctx, -1, from + i);
        duk_put_prop_index(ctx, -2, i);
    }
    duk_set_length(ctx, -1, count);
    duk_pop(ctx);
    loop->jobTail -= loop->jobHead;
    loop->jobHead = 0;
}

// [error] -> [error fileName lineNumber], for a reason that is an Error.
duk_ret_t readErrorPlaceFn(duk_context *ctx, void *) {
    duk_get_prop_string(ctx, -1, "fileName");
    duk_to_string(ctx, -1);
    duk_get_prop_string(ctx, -2, "lineNumber");
    duk_to_uint(ctx, -1);
    return 2;
}

duk_ret_t toStringFn(duk_context *ctx, void *) {
    duk_to_string(ctx, -1);
    return 1;
}

// Reports one rejected promise (at idx) with its reason, at the reason's
// own place when it is an Error, else where it was rejected (file, line
// at idx+1, idx+2).
void reportRejection(JSContext *cx, duk_idx_t idx) {
    duk_context *ctx = cx->duk;
    duk_get_prop_string(ctx, idx, DUK_HIDDEN_SYMBOL("kx4.promiseValue"));
    bool isError = duk_is_error(ctx, -1) != 0;
    duk_dup_top(ctx);
    if (duk_safe_call(ctx, toStringFn, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
        duk_pop(ctx);
        duk_push_string(ctx, "(a value that cannot be converted to text)");
    }
    std::string message = std::string("unhandled promise rejection: ") +
                          hostApi()->valueToString(cx, wordAt(cx, -1));
    std::string file;
    unsigned line = 0;
    if (isError) {
        duk_dup(ctx, -2);
        if (duk_safe_call(ctx, readErrorPlaceFn, nullptr, 1, 2) == DUK_EXEC_SUCCESS) {
            file = hostApi()->valueToString(cx, wordAt(cx, -2));
            line = duk_get_uint(ctx, -1);
        }
        duk_pop_2(ctx);
    }
    if (!line) {
        file = duk_safe_to_string(ctx, idx + 1);
        line = duk_get_uint(ctx, idx + 2);
    }
    duk_pop_2(ctx);
    ErrorReport report;
    report.flags = kReportException;
    report.fileName = file.c_str();
    report.lineNumber = line;
    printErrorReport(message.c_str(), line ? &report : nullptr);
    fflush(stdout);
}

void reportRejections(JSContext *cx, EventLoop *loop) {
    duk_context *ctx = cx->duk;
    if (!duk_check_stack(ctx, 12)) return;
    duk_push_heapptr(ctx, loop->rejections);
    duk_idx_t list = duk_get_top_index(ctx);
    // Reporting runs toString, which may reject more promises: read the
    // list as it grows, then empty it.
    for (uint32_t i = 0; i < loop->rejectionCount; i++) {
        duk_get_prop_index(ctx, list, 3 * i);
        duk_get_prop_index(ctx, list, 3 * i + 1);
        duk_get_prop_index(ctx, list, 3 * i + 2);
        duk_get_prop_string(ctx, -3, DUK_HIDDEN_SYMBOL("kx4.promiseHandled"));
        bool handled = duk_to_boolean(ctx, -1) != 0;
        duk_pop(ctx);
        if (!handled) reportRejection(cx, duk_get_top(ctx) - 3);
        duk_pop_3(ctx);
    }
    duk_set_length(ctx, list, 0);
    duk_pop(ctx);
    loop->rejectionCount = 0;
}

LARGE_INTEGER clockFrequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
}

// Calls watch i's callback with whether the event came; a one-shot watch
// ends first, a repeating one stays (its callback may cancel it).
void fireWatch(JSContext *cx, EventLoop *loop, size_t i, bool signalled) {
    EventWatch watch = loop->watches[i];
    if (!watch.repeat) {
        loop->watches.erase(loop->watches.begin() + static_cast<ptrdiff_t>(i));
        CloseHandle(watch.event);
    }
    duk_push_boolean(cx->duk, signalled);
    runCallback(cx, loop, watch.slot, false, 1);
    if (!watch.repeat) freeSlot(cx->duk, loop, watch.slot);
    if (jobsPending(cx)) runJobs(cx);
}

// Fires the watches whose time ran out and, with poll, those whose event
// is set. Each fires once, so a callback that watches the same event
// again waits for the next turn.
void runReadyWatches(JSContext *cx, EventLoop *loop, bool poll) {
    if (loop->watches.empty() || !duk_check_stack(cx->duk, 8)) return;
    HANDLE events[kMaxWatches];
    size_t count = loop->watches.size();
    for (size_t i = 0; i < count; i++) events[i] = loop->watches[i].event;
    int64_t now = loopClock();
    for (size_t i = 0; i < count; i++) {
        HANDLE event = events[i];
        // The watch may be gone or moved by an earlier callback.
        size_t at = 0;
        while (at < loop->watches.size() && loop->watches[at].event != event) at++;
        if (at == loop->watches.size()) continue;
        if (poll && WaitForSingleObject(event, 0) == WAIT_OBJECT_0) fireWatch(cx, loop, at, true);
        else if (loop->watches[at].deadline >= 0 && loop->watches[at].deadline <= now) fireWatch(cx, loop, at, false);
    }
}

// Microseconds until the first watch's time-out; -1: none has one.
int64_t nextWatchDeadline(const EventLoop *loop) {
    int64_t first = -1;
    for (const EventWatch &w : loop->watches)
        if (w.deadline >= 0 && (first < 0 || w.deadline < first)) first = w.deadline;
    if (first < 0) return -1;
    int64_t wait = first - loopClock();
    return wait > 0 ? wait : 0;
}

// Waits (heap released) for us microseconds, rounded up to milliseconds
// (-1: no limit), or until a watched event comes, whose watch then fires.
void waitFor(JSContext *cx, int64_t us) {
    DWORD ms = us < 0 ? INFINITE : static_cast<DWORD>((us + 999) / 1000);
    EventLoop *loop = cx->loop;
    size_t count = loop ? loop->watches.size() : 0;
    size_t start = count ? loop->watchTurn % count : 0;
    HANDLE events[kMaxWatches];
    for (size_t i = 0; i < count; i++) events[i] = loop->watches[(start + i) % count].event;
    int depth = suspendRequest(cx);
    DWORD woke = WAIT_TIMEOUT;
    if (count) woke = WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE, ms);
    else Sleep(ms);
    resumeRequest(cx, depth);
    if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
        loop->watchTurn = start + (woke - WAIT_OBJECT_0) + 1;
        // Its auto-reset event is consumed by the wait: fire it now.
        HANDLE event = events[woke - WAIT_OBJECT_0];
        for (size_t i = 0; i < loop->watches.size(); i++)
            if (loop->watches[i].event == event) {
                fireWatch(cx, loop, i, true);
                break;
            }
    }
}

// Microseconds until the earliest of two waits (-1: none).
int64_t sooner(int64_t a, int64_t b) { return a < 0 ? b : (b < 0 || a < b) ? a : b; }

}  // namespace

int64_t loopClock() {
    static const LARGE_INTEGER frequency = clockFrequency();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    int64_t f = frequency.QuadPart;
    return now.QuadPart / f * 1000000 + now.QuadPart % f * 1000000 / f;
}

JSContext *loopContextOf(duk_context *ctx) {
    JSContext *cx = currentContext();
    if (!cx || cx->duk != ctx) throwError(ctx, "native called outside its context");
    return cx;
}

EventLoop *eventLoopOf(JSContext *cx, bool make) {
    if (cx->loop || !make) return cx->loop;
    EventLoop *loop = new EventLoop();
    if (!duk_check_stack(cx->duk, 4) || duk_safe_call(cx->duk, makeLoopFn, loop, 0, 1) != DUK_EXEC_SUCCESS) {
        duk_pop(cx->duk);
        delete loop;
        return nullptr;
    }
    duk_pop(cx->duk);
    cx->loop = loop;
    return loop;
}

void destroyEventLoop(JSContext *cx) {
    delete cx->loop;
    cx->loop = nullptr;
    cx->loopJobs = false;
}

void enqueueJob(JSContext *cx, EventLoop *loop) {
    duk_context *ctx = cx->duk;
    duk_push_heapptr(ctx, loop->jobs);
    duk_insert(ctx, -3);
    duk_put_prop_index(ctx, -3, 2 * loop->jobTail + 1);
    duk_put_prop_index(ctx, -2, 2 * loop->jobTail);
    duk_pop(ctx);
    loop->jobTail++;
    cx->loopJobs = true;
}

void runJobs(JSContext *cx) {
    EventLoop *loop = cx->loop;
    if (!loop) return;
    duk_context *ctx = cx->duk;
    if (!duk_check_stack(ctx, 8)) return;
    CrashGuard guard;
    enterCrashGuard(&guard, cx, "(promise job)");
    loop->draining++;
    while (loop->jobHead < loop->jobTail) {
        uint32_t at = 2 * loop->jobHead++;
        duk_push_heapptr(ctx, loop->jobs);
        duk_get_prop_index(ctx, -1, at);
        duk_get_prop_index(ctx, -2, at + 1);
        duk_remove(ctx, -3);
        if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) reportUncaught(cx, -1);
        duk_pop(ctx);
        if (loop->jobHead >= kJobsCompactAt && loop->jobHead * 2 >= loop->jobTail) compactJobs(ctx, loop);
    }
    loop->draining--;
    if (loop->jobHead == loop->jobTail && loop->jobHead) {
        duk_push_heapptr(ctx, loop->jobs);
        duk_set_length(ctx, -1, 0);
        duk_pop(ctx);
        loop->jobHead = loop->jobTail = 0;
    }
    cx->loopJobs = false;
    if (!loop->draining && loop->rejectionCount) reportRejections(cx, loop);
    leaveCrashGuard(&guard);
}

int64_t runDueCallbacks(JSContext *cx, bool pollWatches) {
    if (jobsPending(cx)) runJobs(cx);
    EventLoop *loop = cx->loop;
    if (!loop) return -1;
    int64_t next = runDueTimers(cx);
    if (loop->watches.empty()) return next;
    runReadyWatches(cx, loop, pollWatches);
    // The watches' callbacks may have set or cleared timers.
    return sooner(nextTimerWait(loop), nextWatchDeadline(loop));
}

bool watchesPending(JSContext *cx) { return cx->loop && !cx->loop->watches.empty(); }

bool watchEvent(JSContext *cx, void *event, int32_t timeoutMs, bool repeat) {
    duk_context *ctx = cx->duk;
    EventLoop *loop = duk_is_function(ctx, -1) ? eventLoopOf(cx, true) : nullptr;
    const char *failure = nullptr;
    HANDLE copy = nullptr;
    if (!duk_is_function(ctx, -1)) failure = "kx4WatchEvent: the callback is not a function";
    else if (!loop) failure = "out of memory";
    else if (repeat && timeoutMs > 0) failure = "kx4WatchEvent: a repeating watch has no time-out";
    else if (loop->watches.size() >= kMaxWatches)
        failure = "too many waits at once on one thread (60): wait on another thread, or await fewer at a time";
    else if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        failure = "kx4WatchEvent: the event cannot be waited for";
    if (failure) {
        duk_pop(ctx);
        setPendingError(cx, failure);
        return false;
    }
    uint32_t slot = takeSlot(ctx, loop);
    int64_t deadline = timeoutMs > 0 ? loopClock() + static_cast<int64_t>(timeoutMs) * 1000 : -1;
    loop->watches.push_back(EventWatch{copy, event, slot, deadline, repeat});
    return true;
}

void unwatchEvent(JSContext *cx, void *event) {
    EventLoop *loop = cx->loop;
    if (!loop) return;
    for (size_t i = 0; i < loop->watches.size();) {
        if (loop->watches[i].source != event) {
            i++;
            continue;
        }
        EventWatch watch = loop->watches[i];
        loop->watches.erase(loop->watches.begin() + static_cast<ptrdiff_t>(i));
        CloseHandle(watch.event);
        freeSlot(cx->duk, loop, watch.slot);
    }
}

void sleepRunningCallbacks(JSContext *cx, uint32_t ms) {
    bool forever = ms == INFINITE;
    int64_t end = loopClock() + static_cast<int64_t>(ms) * 1000;
    for (;;) {
        int64_t next = runDueCallbacks(cx, false);
        int64_t left = forever ? INT64_MAX : end - loopClock();
        if (left <= 0) {
            if (ms == 0) waitFor(cx, 0);  // sleep(0) still yields
            return;
        }
        if (next < 0 && forever && !watchesPending(cx)) {
            int depth = suspendRequest(cx);
            Sleep(INFINITE);
            resumeRequest(cx, depth);
        }
        waitFor(cx, forever ? next : sooner(next, left));
    }
}

void runLoopUntilIdle(JSContext *cx) {
    for (;;) {
        int64_t next = runDueCallbacks(cx, false);
        if (next < 0 && !watchesPending(cx)) {
            if (jobsPending(cx)) continue;
            return;
        }
        // The wait is also the watches' only check: with a timer due now
        // it still looks at them, without waiting.
        if (next != 0 || watchesPending(cx)) waitFor(cx, next);
    }
}

}  // namespace kx4
