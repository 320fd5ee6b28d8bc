/* The engine's one translation unit, plus the few helpers that need the
 * engine's internal structures. Keep this file small: everything else talks
 * to the engine through its public API. */
#include "duktape.c"
#include "duktape_internals.h"

duk_context *kx4_duk_running_thread(duk_context *any) {
	duk_hthread *thr = (duk_hthread *) any;
	return (duk_context *) thr->heap->curr_thread;
}

/* The executor marks the heap while its interrupt runs and ignores nested
 * interrupts meanwhile. A thread that hands the heap over from inside its
 * interrupt must clear the mark, or the thread that takes over never gets an
 * interrupt of its own and can never hand the heap back. */
void kx4_duk_set_interrupt_running(duk_context *any, int running) {
	duk_hthread *thr = (duk_hthread *) any;
	if (running) {
		DUK_HEAP_SET_INTERRUPT_RUNNING(thr->heap);
	} else {
		DUK_HEAP_CLEAR_INTERRUPT_RUNNING(thr->heap);
	}
}

/* Reads an own property holding a pointer without touching any value stack,
 * so it cannot fail or throw. Own only: an object that merely inherits from
 * an instance must not see (and finalize) the instance's private data. */
void *kx4_duk_own_pointer(duk_context *any, void *object, void *key) {
	duk_hthread *thr = (duk_hthread *) any;
	duk_tval *tv = duk_hobject_find_entry_tval_ptr(thr->heap, (duk_hobject *) object, (duk_hstring *) key);
	if (tv == NULL || !DUK_TVAL_IS_POINTER(tv)) {
		return NULL;
	}
	return DUK_TVAL_GET_POINTER(tv);
}

/* Bytes of a string in the engine's internal encoding, with its length in
 * characters (equal to the byte length exactly when the string is ASCII). */
const unsigned char *kx4_duk_string_data(void *string, size_t *byteLength, size_t *charLength) {
	duk_hstring *h = (duk_hstring *) string;
	*byteLength = DUK_HSTRING_GET_BYTELEN(h);
	*charLength = duk_hstring_get_charlen(h);
	return DUK_HSTRING_GET_DATA(h);
}

int kx4_duk_is_symbol_string(void *string) {
	return DUK_HSTRING_HAS_SYMBOL((duk_hstring *) string) ? 1 : 0;
}

/* The line of an instruction of a script function (0 when the function
 * has no line table). Reads engine structures only. */
static long kx4__line_at(duk_hthread *thr, duk_hobject *func, duk_uint_fast32_t pc) {
#if defined(DUK_USE_PC2LINE)
	duk_tval *tv = duk_hobject_find_entry_tval_ptr_stridx(thr->heap, func, DUK_STRIDX_INT_PC2LINE);
	if (tv != NULL && DUK_TVAL_IS_BUFFER(tv)) {
		duk_hbuffer *buf = DUK_TVAL_GET_BUFFER(tv);
		if (!DUK_HBUFFER_HAS_DYNAMIC(buf) && !DUK_HBUFFER_HAS_EXTERNAL(buf)) {
			return (long) duk__hobject_pc2line_query_raw(thr, (duk_hbuffer_fixed *) buf, pc);
		}
	}
#endif
	return 0;
}

/* Where a call starts. The compiler gives each instruction the line it had
 * reached: the CALL its closing parenthesis, the set-up of the call's
 * target its opening one. An error the call raises (its target is no
 * function, or a native called fails) belongs where the call starts, so
 * for a CALL this finds that set-up: CSVAR or CSREG (a name), GETPROPC (a
 * property), LDUNDEF of the this-slot (any other value), NEWOBJ (new).
 * Calls nested in the arguments use higher registers; an earlier call on
 * the same registers ends the search, as does the function's start, and
 * the CALL itself then stands. Any other instruction stands as it is. */
static duk_uint_fast32_t kx4__call_start_pc(duk_hthread *thr, duk_hobject *func, duk_uint_fast32_t pc) {
	duk_instr_t *code = DUK_HCOMPFUNC_GET_CODE_BASE(thr->heap, (duk_hcompfunc *) func);
	duk_instr_t call = code[pc];
	duk_uint_fast32_t base = DUK_DEC_BC(call);
	int construct = (DUK_DEC_OP(call) & DUK_BC_CALL_FLAG_CONSTRUCT) != 0;
	duk_uint_fast32_t at;
	if ((DUK_DEC_OP(call) & 0xf0U) != DUK_OP_CALL0) {
		return pc;
	}
	for (at = pc; at-- > 0;) {
		duk_instr_t ins = code[at];
		duk_small_uint_t op = (duk_small_uint_t) DUK_DEC_OP(ins);
		if ((op & 0xf0U) == DUK_OP_CALL0 && DUK_DEC_BC(ins) == base) {
			break;
		}
		if (construct) {
			if (op == DUK_OP_NEWOBJ && DUK_DEC_BC(ins) == base + 1) {
				return at;
			}
			continue;
		}
		if ((op >= DUK_OP_CSVAR_RR && op <= DUK_OP_CSVAR_CC) && DUK_DEC_A(ins) == base) {
			return at;
		}
		if ((op >= DUK_OP_GETPROPC_RR && op <= DUK_OP_GETPROPC_CC) && DUK_DEC_A(ins) == base) {
			return at;
		}
		if ((op == DUK_OP_CSREG && DUK_DEC_BC(ins) == base) || (op == DUK_OP_LDUNDEF && DUK_DEC_BC(ins) == base + 1)) {
			return at;
		}
	}
	return pc;
}

/* The line of the script frame at a call stack level (counted as
 * duk_inspect_callstack_entry counts them), where the call it is making
 * starts; 0 for a native frame or past the outermost. */
long kx4_duk_frame_line(duk_context *ctx, duk_int_t level) {
	duk_hthread *thr = (duk_hthread *) ctx;
	duk_activation *act = duk_hthread_get_activation_for_level(thr, level);
	duk_hobject *func = act != NULL ? DUK_ACT_GET_FUNC(act) : NULL;
	if (func == NULL || !DUK_HOBJECT_IS_COMPFUNC(func)) {
		return 0;
	}
	return kx4__line_at(thr, func, kx4__call_start_pc(thr, func, duk_hthread_get_act_prev_pc(thr, act)));
}

/* The innermost script frame of a thread: its file name and current line.
 * Reads engine structures only (no allocation, no value stack), so the
 * crash guard can call it on a thread that has just faulted. */
int kx4_duk_innermost_script_place(duk_context *ctx, const char **file, size_t *fileLength, long *line) {
	duk_hthread *thr = (duk_hthread *) ctx;
	duk_activation *act;
	for (act = thr->callstack_curr; act != NULL; act = act->parent) {
		duk_hobject *func = DUK_ACT_GET_FUNC(act);
		duk_tval *tv;
		if (func == NULL || !DUK_HOBJECT_IS_COMPFUNC(func)) {
			continue;
		}
		*file = "";
		*fileLength = 0;
		*line = 0;
		tv = duk_hobject_find_entry_tval_ptr_stridx(thr->heap, func, DUK_STRIDX_FILE_NAME);
		if (tv != NULL && DUK_TVAL_IS_STRING(tv)) {
			duk_hstring *h = DUK_TVAL_GET_STRING(tv);
			*file = (const char *) DUK_HSTRING_GET_DATA(h);
			*fileLength = DUK_HSTRING_GET_BYTELEN(h);
		}
		*line = kx4__line_at(thr, func, duk_hthread_get_act_prev_pc(thr, act));
		return 1;
	}
	return 0;
}

/* Defines the value on the stack top at array[index] as a plain element
 * (writable, enumerable, configurable), and pops it. duk_def_prop would
 * make (and intern) the index's string first, which for a result of many
 * rows costs as much as a column's value. Arrays whose element lives in the
 * array part take it there directly, as the engine's own array builders
 * do; anything else goes the public way. */
void kx4_duk_def_element(duk_context *ctx, duk_idx_t obj_idx, duk_uarridx_t index) {
	duk_hthread *thr = (duk_hthread *) ctx;
	duk_hobject *obj = duk_require_hobject(thr, obj_idx);
	if (DUK_HOBJECT_HAS_EXOTIC_ARRAY(obj) && DUK_HOBJECT_HAS_ARRAY_PART(obj) && DUK_HOBJECT_HAS_EXTENSIBLE(obj) &&
	    !DUK_HARRAY_LENGTH_NONWRITABLE((duk_harray *) obj) && index < 0xfffffffeUL) {
		duk_tval *slot = duk__obtain_arridx_slot(thr, index, obj);
		if (slot != NULL) {
			duk_harray *a = (duk_harray *) obj;
			DUK_TVAL_SET_TVAL_UPDREF(thr, slot, duk_require_tval(thr, -1));
			if (index >= a->length) {
				a->length = index + 1;
			}
			duk_pop(thr);
			return;
		}
	}
	obj_idx = duk_normalize_index(thr, obj_idx);
	duk_push_uint(thr, index);
	duk_insert(thr, -2);
	duk_def_prop(thr, obj_idx, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
	                               DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
}

/* Pushes a new plain object with room for `entries` properties. Defining
 * them one by one would grow its property table two entries at a time,
 * reallocating it on the way (three times for five properties). */
void kx4_duk_push_object_sized(duk_context *ctx, duk_uint32_t entries) {
	duk_hthread *thr = (duk_hthread *) ctx;
	duk_push_object(thr);
	if (entries > 0) {
		duk_hobject_resize_entrypart(thr, duk_known_hobject(thr, -1), entries);
	}
}

/* An error is placed (its _Tracedata) from each activation's saved
 * position. The executor saves the running function's position only when
 * it calls out or throws, so an error it makes in between (the one a
 * property call of a non-function makes, db.querry(...), before the call
 * throws it) would name an earlier instruction, often the function's first
 * line. The error creation hook runs as a call, so by then the position is
 * saved: the trace entry of the innermost script activation takes it, or,
 * when that activation is making a call, where the call starts. Outer
 * activations are inside calls and were placed right already. */
void kx4_duk_refresh_error_place(duk_context *ctx, duk_idx_t error_idx) {
	duk_hthread *thr = (duk_hthread *) ctx;
	duk_hobject *error = duk_get_hobject(thr, error_idx);
	duk_activation *act;
	duk_hobject *trace;
	duk_tval *tv;
	duk_uint32_t i, count;
	if (error == NULL) {
		return;
	}
	tv = duk_hobject_find_entry_tval_ptr_stridx(thr->heap, error, DUK_STRIDX_INT_TRACEDATA);
	if (tv == NULL || !DUK_TVAL_IS_OBJECT(tv)) {
		return;
	}
	trace = DUK_TVAL_GET_OBJECT(tv);
	if (!DUK_HOBJECT_IS_ARRAY(trace) || !DUK_HOBJECT_HAS_ARRAY_PART(trace)) {
		return;
	}
	for (act = thr->callstack_curr; act != NULL; act = act->parent) {
		duk_hobject *func = DUK_ACT_GET_FUNC(act);
		if (func != NULL && DUK_HOBJECT_IS_COMPFUNC(func)) {
			break;
		}
	}
	if (act == NULL) {
		return;
	}
	count = ((duk_harray *) trace)->length;
	if (count > DUK_HOBJECT_GET_ASIZE(trace)) {
		count = DUK_HOBJECT_GET_ASIZE(trace);
	}
	/* Entries are pairs: (function, flags * 2^32 + pc), after at most two
	 * pairs of (file name, line) for compiler and C call sites. */
	tv = DUK_HOBJECT_A_GET_BASE(thr->heap, trace);
	for (i = 0; i + 1 < count; i += 2) {
		duk_hobject *func;
		duk_double_t flags;
		if (!DUK_TVAL_IS_OBJECT(&tv[i])) {
			continue;
		}
		func = DUK_TVAL_GET_OBJECT(&tv[i]);
		if (!DUK_HOBJECT_IS_COMPFUNC(func)) {
			continue;
		}
		if (func == DUK_ACT_GET_FUNC(act) && DUK_TVAL_IS_NUMBER(&tv[i + 1])) {
			flags = DUK_FLOOR(DUK_TVAL_GET_NUMBER(&tv[i + 1]) / DUK_DOUBLE_2TO32);
			DUK_TVAL_SET_DOUBLE(&tv[i + 1],
			                    flags * DUK_DOUBLE_2TO32 +
			                        (duk_double_t) kx4__call_start_pc(thr, func, duk_hthread_get_act_prev_pc(thr, act)));
		}
		return;
	}
}
