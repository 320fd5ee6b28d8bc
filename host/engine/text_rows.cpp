/* Tables of texts made into row objects in one protected call
 * (kx4DefineTextRows in kx4.h): a database result of 100,000 rows would
 * otherwise take a protected call, a context look-up and an interning of
 * the column's name for every value. Here the names are made once per
 * table, and each row costs its values and their definitions. */
#include <string.h>

#include "duktape_internals.h"
#include "engine.h"

namespace kx4 {

namespace {

const duk_uint_t kColumnFlags = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_ENUMERABLE |
                                DUK_DEFPROP_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE | DUK_DEFPROP_CONFIGURABLE |
                                DUK_DEFPROP_FORCE;

struct Table {
    void *array;
    Kx4TextRows *rows;
};

duk_ret_t defineTextRowsFn(duk_context *ctx, void *udata) {
    Table *table = static_cast<Table *>(udata);
    Kx4TextRows *t = table->rows;
    duk_require_stack(ctx, static_cast<duk_idx_t>(t->columns) + 8);
    duk_push_heapptr(ctx, table->array);
    duk_idx_t array = duk_get_top_index(ctx);
    for (uint32_t c = 0; c < t->columns; c++) pushByteString(ctx, t->names[c], strlen(t->names[c]));
    duk_idx_t names = array + 1;
    for (uint32_t r = 0; r < t->rows; r++) {
        kx4_duk_push_object_sized(ctx, t->columns);
        const char *const *texts = t->texts + static_cast<size_t>(r) * t->columns;
        const uint32_t *lengths = t->lengths + static_cast<size_t>(r) * t->columns;
        for (uint32_t c = 0; c < t->columns; c++) {
            duk_dup(ctx, names + static_cast<duk_idx_t>(c));
            if (texts[c]) {
                pushByteString(ctx, texts[c], lengths[c]);
            } else {
                duk_push_undefined(ctx);
            }
            duk_def_prop(ctx, -3, kColumnFlags);
        }
        kx4_duk_def_element(ctx, array, t->first + r);
        t->made = r + 1;
    }
    return 0;
}

}  // namespace

JSBool defineTextRows(JSContext *cx, JSObject *array, Kx4TextRows *t) {
    if (!t) return JS_FALSE;
    t->made = 0;
    if (!array || (t->columns && (!t->names || !t->texts || !t->lengths))) {
        // Not a table: said so, or the helper would take the refusal for
        // a host without tables.
        setPendingError(cx, "kx4DefineTextRows: no array or no texts");
        return JS_FALSE;
    }
    if (t->rows == 0) return JS_TRUE;
    Table table{array, t};
    if (!duk_check_stack(cx->duk, 4)) {
        setPendingError(cx, "out of memory");
        return JS_FALSE;
    }
    if (duk_safe_call(cx->duk, defineTextRowsFn, &table, 0, 1) != DUK_EXEC_SUCCESS) {
        leaveOrReportException(cx);  // t->made says how far it came
        return JS_FALSE;
    }
    duk_pop(cx->duk);
    return JS_TRUE;
}

}  // namespace kx4
