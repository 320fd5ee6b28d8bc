/* Helpers defined next to the engine because they need its internals. */
#ifndef KX4_DUKTAPE_INTERNALS_H
#define KX4_DUKTAPE_INTERNALS_H

#include <stddef.h>
#include "duktape.h"

#ifdef __cplusplus
extern "C" {
#endif

duk_context *kx4_duk_running_thread(duk_context *any);
void kx4_duk_set_interrupt_running(duk_context *any, int running);
void *kx4_duk_own_pointer(duk_context *any, void *object, void *key);
const unsigned char *kx4_duk_string_data(void *string, size_t *byteLength, size_t *charLength);
int kx4_duk_is_symbol_string(void *string);
void kx4_duk_push_object_sized(duk_context *ctx, duk_uint32_t entries);
void kx4_duk_def_element(duk_context *ctx, duk_idx_t obj_idx, duk_uarridx_t index);
int kx4_duk_innermost_script_place(duk_context *ctx, const char **file, size_t *fileLength, long *line);
void kx4_duk_refresh_error_place(duk_context *ctx, duk_idx_t error_idx);
long kx4_duk_frame_line(duk_context *ctx, duk_int_t level);

#ifdef __cplusplus
}
#endif

#endif
