/* kx4com.dll: what its files share. */
#ifndef KX4_SERIAL_H
#define KX4_SERIAL_H

#include "kx4.h"

namespace serial {

extern HostApi *api;  // the host's table, kept for the life of the process

// Serial.list() (port_list.cpp).
JSBool list(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);

}  // namespace serial

#endif
