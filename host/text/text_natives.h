/* The text globals: console, TextEncoder, TextDecoder, atob and btoa. The
 * natives here write, code and decode; text_globals_script.cpp builds the
 * script-visible objects on them (formatting is script's business). */
#ifndef KX4_TEXT_NATIVES_H
#define KX4_TEXT_NATIVES_H

#include "kx4.h"

namespace kx4 {

// Defines the text globals on the global object of cx, once per heap.
JSBool defineTextGlobals(JSContext *cx, HostApi *api);

}  // namespace kx4

#endif
