/* The event loop's globals: the timer functions, queueMicrotask, and
 * Promise, whose script is evaluated when Promise is first read (an
 * application that never uses it does not pay for compiling it). */
#include "loop_state.h"

#include <string.h>

namespace kx4 {

const char *promiseScript();  // promise_script.cpp, made from promise.js

namespace {

const char *const kPromiseName = kPromiseScriptName;
// The hidden keys of a promise's state: the script gets them as values,
// the host reads the value and the handled flag when it reports.
const char kStateKey[] = DUK_HIDDEN_SYMBOL("kx4.promiseState");
const char kValueKey[] = DUK_HIDDEN_SYMBOL("kx4.promiseValue");
const char kHandledKey[] = DUK_HIDDEN_SYMBOL("kx4.promiseHandled");
const char kReactionsKey[] = DUK_HIDDEN_SYMBOL("kx4.promiseReactions");
const char kBuiltinPromiseKey[] = DUK_HIDDEN_SYMBOL("kx4.builtinPromise");

duk_ret_t throwTypeError(duk_context *ctx, const char *message) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "%s", message);
    blameCallingScript(ctx, -1);
    return duk_throw(ctx);
}

// enqueue(job, argument), for the Promise script only.
duk_ret_t enqueueNative(duk_context *ctx) {
    JSContext *cx = loopContextOf(ctx);
    EventLoop *loop = eventLoopOf(cx, true);
    if (!loop) return throwError(ctx, "out of memory");
    duk_set_top(ctx, 2);
    enqueueJob(cx, loop);
    return 0;
}

// noteRejection(promise): a promise rejected with nobody watching, kept
// with the place of the script that rejected it.
duk_ret_t noteRejectionNative(duk_context *ctx) {
    JSContext *cx = loopContextOf(ctx);
    EventLoop *loop = eventLoopOf(cx, true);
    if (!loop) return throwError(ctx, "out of memory");
    duk_set_top(ctx, 1);
    duk_push_heapptr(ctx, loop->rejections);
    duk_dup(ctx, 0);
    duk_put_prop_index(ctx, 1, 3 * loop->rejectionCount);
    // A handler that threw something other than an Error left no frame of
    // its own: the place found is then the built-in script's, which would
    // only mislead, so the report names none.
    bool placed = pushBlamedScriptPlace(ctx);
    if (placed && strcmp(duk_safe_to_string(ctx, -2), kPromiseScriptName) == 0) {
        duk_pop_2(ctx);
        placed = false;
    }
    if (!placed) {
        duk_push_string(ctx, "");
        duk_push_uint(ctx, 0);
    }
    duk_put_prop_index(ctx, 1, 3 * loop->rejectionCount + 2);
    duk_put_prop_index(ctx, 1, 3 * loop->rejectionCount + 1);
    loop->rejectionCount++;
    // The report is made where jobs run (runJobs), and that runs only when
    // something is queued: a rejection that queued no job (Promise.reject
    // with nobody watching) would wait for an unrelated job, or go
    // unreported when none came.
    cx->loopJobs = true;
    return 0;
}

duk_ret_t queueMicrotaskNative(duk_context *ctx) {
    JSContext *cx = loopContextOf(ctx);
    if (!duk_is_function(ctx, 0)) return throwTypeError(ctx, "queueMicrotask: the callback is not a function");
    EventLoop *loop = eventLoopOf(cx, true);
    if (!loop) return throwError(ctx, "out of memory");
    duk_set_top(ctx, 1);
    duk_push_undefined(ctx);
    enqueueJob(cx, loop);
    return 0;
}

void pushBuiltinPromise(duk_context *ctx);

// delay(ms[, value]): a promise fulfilled with value once ms have passed,
// for `await` where System.sleep would hold the thread. A global, not a
// System function: System's list is fixed.
duk_ret_t delayNative(duk_context *ctx) {
    duk_set_top(ctx, 2);
    duk_to_number(ctx, 0);
    pushBuiltinPromise(ctx);
    duk_get_prop_string(ctx, -1, "withResolvers");
    duk_dup(ctx, -2);
    duk_call_method(ctx, 0);  // [ms value Promise resolvers]
    duk_push_c_function(ctx, setTimeoutNative, DUK_VARARGS);
    duk_get_prop_string(ctx, -2, "resolve");
    duk_dup(ctx, 0);
    duk_dup(ctx, 1);
    duk_call(ctx, 3);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "promise");
    return 1;
}

const duk_function_list_entry kMicrotaskFunctions[] = {
    {"queueMicrotask", queueMicrotaskNative, 1},
    {"delay", delayNative, 2},
    {nullptr, nullptr, 0},
};

// Global Promise as a plain, writable, non-enumerable value.
void definePromiseValue(duk_context *ctx, duk_idx_t value) {
    value = duk_normalize_index(ctx, value);
    duk_push_global_object(ctx);
    duk_push_string(ctx, kPromiseName);
    duk_dup(ctx, value);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_SET_CONFIGURABLE |
                              DUK_DEFPROP_FORCE);
    duk_pop(ctx);
}

// Pushes the built-in Promise constructor, evaluating its script the first
// time (kept in the heap stash: the global may be replaced by then).
void pushBuiltinPromise(duk_context *ctx) {
    duk_push_heap_stash(ctx);
    if (duk_get_prop_string(ctx, -1, kBuiltinPromiseKey)) {
        duk_remove(ctx, -2);
        return;
    }
    duk_pop(ctx);
    const char *source = promiseScript();
    duk_push_lstring(ctx, source, strlen(source));
    duk_push_string(ctx, kPromiseName);
    duk_compile(ctx, DUK_COMPILE_EVAL);
    duk_call(ctx, 0);  // the script's function
    duk_push_global_object(ctx);
    duk_push_object(ctx);
    duk_push_c_function(ctx, enqueueNative, 2);
    duk_put_prop_string(ctx, -2, "enqueue");
    duk_push_c_function(ctx, noteRejectionNative, 1);
    duk_put_prop_string(ctx, -2, "noteRejection");
    const char *const keys[][2] = {{"state", kStateKey}, {"value", kValueKey}, {"handled", kHandledKey},
                                   {"reactions", kReactionsKey}};
    for (const auto &key : keys) {
        duk_push_string(ctx, key[1]);
        duk_put_prop_string(ctx, -2, key[0]);
    }
    duk_call(ctx, 2);  // the constructor
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, kBuiltinPromiseKey);
    duk_remove(ctx, -2);
}

// The first read of Promise puts the constructor in the getter's place.
duk_ret_t promiseGetter(duk_context *ctx) {
    pushBuiltinPromise(ctx);
    definePromiseValue(ctx, -1);
    return 1;
}

// An assignment before the first read replaces the built-in unread.
duk_ret_t promiseSetter(duk_context *ctx) {
    definePromiseValue(ctx, 0);
    return 0;
}

duk_ret_t defineFn(duk_context *ctx, void *) {
    duk_push_global_object(ctx);
    duk_put_function_list(ctx, -1, kTimerFunctions);
    duk_put_function_list(ctx, -1, kMicrotaskFunctions);
    duk_push_string(ctx, kPromiseName);
    duk_push_c_function(ctx, promiseGetter, 0);
    duk_push_c_function(ctx, promiseSetter, 1);
    duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
    duk_pop(ctx);
    return 0;
}

}  // namespace

bool defineLoopGlobals(JSContext *cx) {
    duk_context *ctx = cx->duk;
    if (!duk_check_stack(ctx, 8)) return false;
    bool ok = duk_safe_call(ctx, defineFn, nullptr, 0, 1) == DUK_EXEC_SUCCESS;
    duk_pop(ctx);
    return ok;
}

}  // namespace kx4
