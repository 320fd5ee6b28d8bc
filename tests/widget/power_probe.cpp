/* kx4powerprobe.dll: power broadcasts for the Widget tests. Nothing under
 * wine suspends or changes power, so the tests broadcast the message that
 * Windows would, to every top-level window as Windows does:
 *
 *   PowerProbe.broadcast(eventType)  true once every window has had it
 *   PowerProbe.lineStatus()          GetSystemPowerStatus's ACLineStatus */
#include <windows.h>

#include "kx4.h"

namespace {

HostApi *api;

JSBool broadcast(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "PowerProbe.broadcast(<eventType>)")) return JS_FALSE;
    WPARAM eventType = static_cast<WPARAM>(static_cast<uint32_t>(kx4ArgInt32(api, cx, argc, argv, 0, 0)));
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    LRESULT ok;
    {
        // This thread's windows run script from their window procedure;
        // other programs' windows that do not answer are passed over.
        Kx4HeapReleased released(api, cx);
        DWORD_PTR result;
        ok = SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, eventType, 0, SMTO_ABORTIFHUNG, 2000, &result);
    }
    *rval = BOOLEAN_TO_JSVAL(ok != 0);
    return JS_TRUE;
}

JSBool lineStatus(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    SYSTEM_POWER_STATUS status;
    *rval = api->newNumber(cx, GetSystemPowerStatus(&status) ? status.ACLineStatus : -1);
    return JS_TRUE;
}

const JSFunctionSpec kFunctions[] = {
    JS_FS("broadcast", broadcast, 1),
    JS_FS("lineStatus", lineStatus, 0),
    JS_FS_END,
};

}  // namespace

KX4_MODULE_INIT {
    api = hostApi;
    kx4DefineObject(api, cx, "PowerProbe", kFunctions);
}
