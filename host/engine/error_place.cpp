/* Where an error is blamed: the file and line its report, fileName and
 * lineNumber name. The engine places an error at the script position that
 * made it; the host moves it where that is not the author's line:
 * - an error the engine makes before it has saved the running position (a
 *   property call of something that is not a function) gets that position;
 * - an error a call raises (its target is no function, a native fails)
 *   names the line where the call starts, not where its arguments end;
 * - an error a native raises, or the start-up script's load and include
 *   raise, is the caller's mistake: it names the line that called them. */
#include <string.h>

#include "bootstrap.h"
#include "duktape_internals.h"
#include "engine.h"
#include "event_loop.h"

namespace kx4 {

namespace {

bool isNamed(const char *name, size_t length, const char *wanted) {
    return length == strlen(wanted) && memcmp(name, wanted, length) == 0;
}

// The start-up script, and the built-in Promise acting for its caller.
bool isStartupScriptName(const char *name, size_t length) {
    return isNamed(name, length, kBootstrapFileName) || isNamed(name, length, kPromiseScriptName);
}

// Pushes [file line] of the script frame at a call stack level: 1 when
// pushed, 0 for a native frame (nothing pushed), -1 past the outermost.
int pushScriptPlaceAt(duk_context *ctx, duk_int_t level) {
    duk_inspect_callstack_entry(ctx, level);
    if (duk_is_undefined(ctx, -1)) {
        duk_pop(ctx);
        return -1;
    }
    duk_get_prop_string(ctx, -1, "function");  // [entry function]
    if (duk_is_c_function(ctx, -1) || !duk_is_function(ctx, -1)) {
        duk_pop_2(ctx);
        return 0;
    }
    duk_get_prop_string(ctx, -1, "fileName");  // [entry function file]
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
    // Not the entry's lineNumber: a call that spans lines is named where it
    // starts, as the engine's own errors are.
    duk_push_number(ctx, static_cast<double>(kx4_duk_frame_line(ctx, level)));
    return 1;
}

bool isStartupScriptAt(duk_context *ctx, duk_idx_t idx) {
    duk_size_t length = 0;
    const char *name = duk_get_lstring(ctx, idx, &length);
    return name && isStartupScriptName(name, length);
}

// The innermost script function running is one of the start-up script's.
// Reads engine structures only: the error hook asks it for every error.
bool startupScriptRunsInnermost(duk_context *ctx) {
    const char *file;
    size_t length;
    long line;
    return kx4_duk_innermost_script_place(ctx, &file, &length, &line) && isStartupScriptName(file, length);
}

duk_ret_t blameIfInStartupScriptFn(duk_context *ctx, void *udata) {
    duk_idx_t error = *static_cast<duk_idx_t *>(udata);
    duk_get_prop_string(ctx, error, "fileName");
    bool inStartup = isStartupScriptAt(ctx, -1);
    duk_pop(ctx);
    // A syntax error in a file that include evaluates names that file, not
    // the script running: only the start-up script's own errors move.
    if (inStartup) blameCallingScript(ctx, error);
    return 0;
}

// Duktape.errCreate: the engine calls it with every Error it makes and
// keeps what it returns. Whatever it throws would replace the error, so
// nothing here may throw.
duk_ret_t placeNewError(duk_context *ctx) {
    duk_set_top(ctx, 1);
    kx4_duk_refresh_error_place(ctx, 0);
    if (startupScriptRunsInnermost(ctx) && duk_check_stack(ctx, 16)) {
        duk_idx_t error = 0;
        duk_safe_call(ctx, blameIfInStartupScriptFn, &error, 0, 1);
        duk_pop(ctx);
    }
    return 1;
}

duk_ret_t installFn(duk_context *ctx, void *) {
    duk_get_global_string(ctx, "Duktape");
    duk_push_string(ctx, "errCreate");
    duk_push_c_function(ctx, placeNewError, 1);
    // Fixed: a script that replaced it would bring the wrong lines back.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_CLEAR_CONFIGURABLE | DUK_DEFPROP_FORCE);
    return 0;
}

}  // namespace

bool pushBlamedScriptPlace(duk_context *ctx) {
    bool found = false;
    for (duk_int_t level = -1; level >= -64; level--) {
        int pushed = pushScriptPlaceAt(ctx, level);
        if (pushed < 0) break;
        if (pushed == 0) continue;
        bool startup = isStartupScriptAt(ctx, -2);
        if (!found) {
            found = true;
            if (!startup) return true;
            continue;  // kept unless an application frame lies further out
        }
        if (startup) {
            duk_pop_2(ctx);
            continue;
        }
        duk_remove(ctx, -3);  // the start-up script's place
        duk_remove(ctx, -3);
        return true;
    }
    return found;
}

void blameCallingScript(duk_context *ctx, duk_idx_t error) {
    error = duk_normalize_index(ctx, error);
    if (!pushBlamedScriptPlace(ctx)) return;
    duk_uint_t flags = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                       DUK_DEFPROP_FORCE;
    duk_push_string(ctx, "lineNumber");
    duk_insert(ctx, -2);
    duk_def_prop(ctx, error, flags);
    duk_push_string(ctx, "fileName");
    duk_insert(ctx, -2);
    duk_def_prop(ctx, error, flags);
}

void installErrorPlaceHook(duk_context *ctx) {
    if (!duk_check_stack(ctx, 4)) return;
    duk_safe_call(ctx, installFn, nullptr, 0, 1);
    duk_pop(ctx);
}

}  // namespace kx4
