/* kx4svcctl.dll: hands the host's service control handler a control code
 * that wine's service manager never sends. Wine refuses SHUTDOWN and
 * POWEREVENT in ControlService (as Windows does: only the system sends
 * them), ends service processes at the end of a session without a shutdown
 * control, and knows no power events. So a service under test loads this
 * module before CONTROL_START:
 *
 *   ServiceControl.capture()          true once the handler will be seen
 *   ServiceControl.send(code, type)   the handler's result
 *
 * capture() makes the program's call of RegisterServiceCtrlHandlerExW reach
 * a recorder that keeps the handler the host registers (and still registers
 * it). kx4.exe loads advapi32 at its first call, through GetProcAddress, so
 * the recorder goes into the program's import of GetProcAddress and is
 * handed out for that one name (the program must not have called it yet:
 * the host calls it in CONTROL_START). send() calls that handler, as the
 * dispatcher would, on a thread of its own, and waits for it with the heap
 * released.
 */
#include <string.h>
#include <windows.h>

#include "kx4.h"

namespace {

HostApi *api;

typedef SERVICE_STATUS_HANDLE(WINAPI *RegisterHandlerFn)(LPCWSTR, LPHANDLER_FUNCTION_EX, LPVOID);
RegisterHandlerFn realRegister;
LPHANDLER_FUNCTION_EX volatile capturedHandler;
LPVOID volatile capturedContext;

SERVICE_STATUS_HANDLE WINAPI recordingRegister(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
    capturedContext = context;
    capturedHandler = handler;
    return realRegister(name, handler, context);
}

// The import address slot of `function` from `dll` in `module`'s import
// table, or null.
void **importSlot(HMODULE module, const char *dll, const char *function) {
    BYTE *base = reinterpret_cast<BYTE *>(module);
    IMAGE_DOS_HEADER *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    IMAGE_NT_HEADERS *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); d->Name; d++) {
        if (lstrcmpiA(reinterpret_cast<char *>(base + d->Name), dll)) continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk
                                                                                          : d->FirstThunk));
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (!strcmp(reinterpret_cast<char *>(byName->Name), function))
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

typedef FARPROC(WINAPI *GetProcAddressFn)(HMODULE, LPCSTR);
GetProcAddressFn realGetProcAddress;

FARPROC WINAPI recordingGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC found = realGetProcAddress(module, name);
    // (A name, not an ordinal: ordinals are below 0x10000.)
    if (found && reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && !strcmp(name, "RegisterServiceCtrlHandlerExW")) {
        realRegister = reinterpret_cast<RegisterHandlerFn>(reinterpret_cast<void *>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(recordingRegister));
    }
    return found;
}

JSBool capture(JSContext *, JSObject *, uintN, jsval *, jsval *rval) {
    void **slot = importSlot(GetModuleHandleW(nullptr), "kernel32.dll", "GetProcAddress");
    DWORD old;
    bool ok = slot && VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    if (ok) {
        if (*slot != reinterpret_cast<void *>(recordingGetProcAddress)) {
            realGetProcAddress = reinterpret_cast<GetProcAddressFn>(*slot);
            *slot = reinterpret_cast<void *>(recordingGetProcAddress);
        }
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
    *rval = BOOLEAN_TO_JSVAL(ok);
    return JS_TRUE;
}

struct Delivery {
    DWORD code, eventType, result;
};

DWORD WINAPI deliver(void *arg) {
    Delivery *d = static_cast<Delivery *>(arg);
    d->result = capturedHandler(d->code, d->eventType, nullptr, capturedContext);
    return 0;
}

JSBool send(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 2, "ServiceControl.send(<code>, <eventType>)")) return JS_FALSE;
    Delivery d = {static_cast<DWORD>(kx4ArgInt32(api, cx, argc, argv, 0, 0)),
                  static_cast<DWORD>(kx4ArgInt32(api, cx, argc, argv, 1, 0)), 0};
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (!capturedHandler) {
        api->reportError(cx, "ServiceControl.send: no handler was registered");
        return JS_FALSE;
    }
    HANDLE thread = CreateThread(nullptr, 0, deliver, &d, 0, nullptr);
    if (!thread) {
        api->reportError(cx, "ServiceControl.send: no thread");
        return JS_FALSE;
    }
    {
        Kx4HeapReleased released(api, cx);
        WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
    *rval = api->newNumber(cx, d.result);
    return JS_TRUE;
}

const JSFunctionSpec kFunctions[] = {
    JS_FS("capture", capture, 0),
    JS_FS("send", send, 2),
    JS_FS_END,
};

}  // namespace

KX4_MODULE_INIT {
    api = hostApi;
    kx4DefineObject(api, cx, "ServiceControl", kFunctions);
}
