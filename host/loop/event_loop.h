/* The event loop beside the engine's blocking model: each script thread
 * (context) has its own promise jobs and timers, made on first use, so an
 * application that uses neither pays nothing.
 *
 * - Jobs (promise reactions, queueMicrotask) run when the outermost
 *   evaluation on the context ends, after each timer callback, and before
 *   the thread waits in the host.
 * - Timer callbacks run on the thread that set them, only while it waits:
 *   in System.sleep, in a module's message loop (kx4RunDueCallbacks), and
 *   when the application's script (or a thread's text) has returned, until
 *   none is left. Never inside any other native. */
#ifndef KX4_EVENT_LOOP_H
#define KX4_EVENT_LOOP_H

#include <stdint.h>

#include "engine.h"

namespace kx4 {

struct EventLoop;

// The file name the Promise script's frames carry; like the start-up
// script's, an error raised inside it is blamed on the script calling it.
static const char kPromiseScriptName[] = "Promise";

// Defines setTimeout and the rest on the global object, and Promise (made
// when first read).
bool defineLoopGlobals(JSContext *cx);

// The context's loop, made when asked for (null when out of memory).
EventLoop *eventLoopOf(JSContext *cx, bool make);
void destroyEventLoop(JSContext *cx);

// Whether jobs (or reports of rejections) wait on the context (cheap: for
// every evaluation's end).
inline bool jobsPending(JSContext *cx) { return cx->loop != nullptr && cx->loopJobs; }
// Runs the context's jobs until none is left, then reports the promises
// rejected with nobody watching. Errors of jobs go to the reporter.
void runJobs(JSContext *cx);

// Runs the jobs, then the timers due now (each followed by the jobs it
// queued), and the watches whose time ran out. Returns the microseconds
// until the next timer is due, or -1 when the context has none. With
// pollWatches it also fires the watches whose event is set (a module's
// message loop waits on its own handles, not on them); the host's own
// loops leave that to the wait that follows, one wine-server call less
// per turn.
int64_t runDueCallbacks(JSContext *cx, bool pollWatches = true);

// Whether the context waits for events a module watches.
bool watchesPending(JSContext *cx);

// System.sleep: waits ms milliseconds (INFINITE: forever) with the heap
// released, running callbacks as they fall due.
void sleepRunningCallbacks(JSContext *cx, uint32_t ms);

// When the script has returned: runs the context's timers and jobs until
// none is left, waiting with the heap released between them.
void runLoopUntilIdle(JSContext *cx);

// kx4WatchEvent: calls the function on the stack top (popped) once event
// is signalled, or timeoutMs (> 0) passed; with repeat, every time it is
// signalled until unwatchEvent (no time-out then). False with an error
// pending when it cannot.
bool watchEvent(JSContext *cx, void *event, int32_t timeoutMs, bool repeat);
// kx4UnwatchEvent: ends the context's watches of event without calling them.
void unwatchEvent(JSContext *cx, void *event);

// The clock timers run on, in microseconds.
int64_t loopClock();

}  // namespace kx4

#endif
