/* Where an error is blamed: the file and line its report, fileName and
 * lineNumber name. The engine places an error at the script position that
 * made it; the host moves it where that is not the author's line:
 * - an error the engine makes before it has saved the running position (a
 *   property call of something that is not a function) gets that position;
 * - an error a call raises (its target is no function, a native fails)
 *   names the line where the call starts, not where its arguments end;
 * - an error a native raises is the caller's mistake: it names the line
 *   that called it. */
#include "duktape_internals.h"
#include "engine.h"

namespace kx4 {

namespace {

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

// Duktape.errCreate: the engine calls it with every Error it makes and
// keeps what it returns. Whatever it throws would replace the error, so
// nothing here may throw.
duk_ret_t placeNewError(duk_context *ctx) {
    duk_set_top(ctx, 1);
    kx4_duk_refresh_error_place(ctx, 0);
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
    for (duk_int_t level = -1; level >= -64; level--) {
        int pushed = pushScriptPlaceAt(ctx, level);
        if (pushed < 0) break;
        if (pushed > 0) return true;
    }
    return false;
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
