/* kx4com.dll: the Serial class, one object per serial port, for short
 * request/response exchanges with devices on RS-232 links.
 *
 *   var port = new Serial();
 *   port.open({port: 'COM3', baudRate: 2400});   // true when open
 *   port.write({content: request});             // bytes accepted
 *   var reply = port.read({count: 16});         // 16 bytes, or ""
 *   port.close();
 *   Serial.list();                              // [{name: 'COM3', ...}, ...]
 *
 * Everything is synchronous and polls: no overlapped I/O, no events. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "serial.h"

namespace serial {
HostApi *api;
}
using serial::api;

namespace {

const Kx4Class portClass = {"Serial"};

// The private data of a Serial object: the open port, or INVALID_HANDLE_VALUE.
// From the process heap, so that the finalizer frees it without the engine.
// Natives use the handle with the heap released under the rules of
// Kx4InUse (kx4.h); a read polling the port gives up for a close that waits.
struct PortRecord {
    const Kx4Class *kx4Class;  // &portClass
    HANDLE handle;
    Kx4InUse inUse;
};

// Parameter defaults.
const char *const kDefaultPort = "COM1";
const int32_t kDefaultQueueSize = 1024;
const int32_t kDefaultBaudRate = 2400;
const int32_t kDefaultByteSize = 8;

// A read polls the driver's queue every millisecond, count x 15 times but
// at least 150 times, before it gives up.
const int64_t kPollsPerByte = 15;
const int64_t kMinimumPolls = 150;
const int32_t kMaxReadCount = 0x2000000;

void destroyRecord(void *p) {
    PortRecord *rec = static_cast<PortRecord *>(p);
    if (rec->handle != INVALID_HANDLE_VALUE) CloseHandle(rec->handle);
    HeapFree(GetProcessHeap(), 0, rec);
}

// Before a native uses the handle: waits for the opens and closes begun
// before it, then tells whether the port is open. The caller holds a pin.
bool portReady(JSContext *cx, PortRecord *rec) {
    return kx4AwaitTurn(api, cx, &rec->inUse, false) && rec->handle != INVALID_HANDLE_VALUE;
}

PortRecord *recordOf(JSContext *cx, JSObject *obj, const char *notInitialized) {
    return static_cast<PortRecord *>(kx4CheckPrivate(api, cx, obj, &portClass, notInitialized));
}

// What open and set configure, read from the parameter object before the
// port is looked at.
struct PortSettings {
    int32_t bufInSize, bufOutSize, baudRate, byteSize;
};

PortSettings readSettings(JSContext *cx, JSObject *params) {
    PortSettings s;
    s.bufInSize = kx4FieldInt32(api, cx, params, "bufInSize", kDefaultQueueSize);
    s.bufOutSize = kx4FieldInt32(api, cx, params, "bufOutSize", kDefaultQueueSize);
    s.baudRate = kx4FieldInt32(api, cx, params, "baudRate", kDefaultBaudRate);
    s.byteSize = kx4FieldInt32(api, cx, params, "byteSize", kDefaultByteSize);
    return s;
}

// Timeouts that make ReadFile return at once with what is queued, the
// driver's queue sizes, and 8 data bits (or byteSize), no parity, one stop
// bit and no hardware flow control at the given speed. The driver keeps
// everything else it had. Failures are not detected: a speed the driver
// rejects leaves the old one. Touches no engine: runs with the heap
// released.
void configurePort(HANDLE h, const PortSettings &s) {
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    GetCommTimeouts(h, &timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 1;
    SetCommTimeouts(h, &timeouts);

    SetupComm(h, static_cast<DWORD>(s.bufInSize), static_cast<DWORD>(s.bufOutSize));

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = static_cast<DWORD>(s.baudRate);
    dcb.ByteSize = static_cast<BYTE>(s.byteSize);
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    SetCommState(h, &dcb);
}

// Reconfigures an open port and gives its handle; INVALID_HANDLE_VALUE
// when none is open.
HANDLE reconfigure(JSContext *cx, PortRecord *rec, const PortSettings &settings) {
    if (rec->handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    Kx4Pin pin(&rec->inUse);
    if (!portReady(cx, rec)) return INVALID_HANDLE_VALUE;
    Kx4Use use(&rec->inUse);
    HANDLE h = rec->handle;
    Kx4HeapReleased released(api, cx);
    configurePort(h, settings);
    return h;
}

// The name CreateFile takes for a port name: a bare "COMn" becomes
// "\\.\COMn". Windows knows COM1 to COM9 under their bare names only; from
// COM10 up a bare name is a file of the current folder, so the names that
// Serial.list gives would not open. Any other name (one in device form
// already, a path) is used as it is.
const char *deviceName(const char *name, char *buffer, size_t size) {
    bool bareCom = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                   (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '9' &&
                   strspn(name + 3, "0123456789") == strlen(name + 3);
    if (!bareCom || strlen(name) + 5 > size) return name;
    snprintf(buffer, size, "\\\\.\\%s", name);
    return buffer;
}

// ---- Methods ----------------------------------------------------------------

// The parameter object of every method is taken leniently: a primitive
// (or nothing) counts as an empty object, so every parameter is defaulted.
// Every field is read before the port is looked at: a getter may open,
// close or reconfigure this very port, and the method then works on the
// port as the getter left it.

JSBool serialOpen(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Serial.open(<params>)")) return JS_FALSE;
    JSObject *params = kx4ArgObject(argc, argv, 0);
    const char *name = api->getPropertyString(cx, params, "port", kDefaultPort);
    PortSettings settings = readSettings(cx, params);
    if (kx4ErrorPending(api, cx) || !name) return JS_FALSE;
    PortRecord *rec = recordOf(cx, obj, "Serial.open: Serial not initialized");
    if (!rec) return JS_FALSE;
    *rval = JSVAL_FALSE;
    Kx4Pin pin(&rec->inUse);
    // An open port is reconfigured, not reopened: `port` is then ignored.
    HANDLE h = reconfigure(cx, rec, settings);
    if (h == INVALID_HANDLE_VALUE) {
        // Closed: open it. Another thread's open or close finishes first,
        // and may leave it open.
        Kx4Change change(api, cx, &rec->inUse);
        h = rec->handle;
        bool opening = h == INVALID_HANDLE_VALUE;
        {
            Kx4Use use(&rec->inUse);  // another open or close waits for this one
            Kx4HeapReleased released(api, cx);
            // Exclusive: a port held by this or another process does not open.
            char device[64];
            if (opening)
                h = CreateFileA(deviceName(name, device, sizeof device), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, nullptr);
            if (h != INVALID_HANDLE_VALUE) configurePort(h, settings);
        }
        if (opening) rec->handle = h;
        if (h == INVALID_HANDLE_VALUE) return JS_TRUE;
    }
    // The handle's 32 significant bits as a signed number, on x64 too.
    int32_t bits = static_cast<int32_t>(reinterpret_cast<intptr_t>(h));
    kx4DefineResultNumber(api, cx, obj, "handle", bits);
    *rval = JSVAL_TRUE;
    return JS_TRUE;
}

JSBool serialSet(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Serial.set(<params>)")) return JS_FALSE;
    PortSettings settings = readSettings(cx, kx4ArgObject(argc, argv, 0));
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    PortRecord *rec = recordOf(cx, obj, "Serial.set: Serial not initialized");
    if (!rec) return JS_FALSE;
    *rval = BOOLEAN_TO_JSVAL(reconfigure(cx, rec, settings) != INVALID_HANDLE_VALUE);
    return JS_TRUE;
}

JSBool serialClose(JSContext *cx, JSObject *obj, uintN, jsval *, jsval *) {
    PortRecord *rec = recordOf(cx, obj, "Serial.close: Not initialized");
    if (!rec) return JS_FALSE;
    if (rec->handle == INVALID_HANDLE_VALUE) return JS_TRUE;
    // A read or write under way on another thread finishes first.
    Kx4Change change(api, cx, &rec->inUse);
    // `handle` keeps its old number: scripts may still log it.
    HANDLE h = rec->handle;
    if (h == INVALID_HANDLE_VALUE) return JS_TRUE;
    rec->handle = INVALID_HANDLE_VALUE;
    Kx4Use use(&rec->inUse);  // an open meanwhile waits for the close
    Kx4HeapReleased released(api, cx);
    CloseHandle(h);
    return JS_TRUE;
}

// All or nothing: exactly `count` bytes, or "" with whatever did arrive
// left queued for the next read.
JSBool serialRead(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Serial.read(<params>)")) return JS_FALSE;
    int32_t count = kx4FieldInt32(api, cx, kx4ArgObject(argc, argv, 0), "count", 1);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    PortRecord *rec = recordOf(cx, obj, "Serial.read: Serial not initialized");
    if (!rec) return JS_FALSE;
    // Nothing to wait for: no port, or no bytes wanted (a negative count
    // wants none either).
    if (rec->handle == INVALID_HANDLE_VALUE || count <= 0) {
        *rval = api->newStringN(cx, "", 0);
        return JS_TRUE;
    }
    // More than the script heap could ever return as a string (32 MiB):
    // "" at once rather than a wait for bytes that cannot be returned.
    char *buffer = count <= kMaxReadCount ? static_cast<char *>(malloc(static_cast<size_t>(count))) : nullptr;
    if (!buffer) {
        *rval = api->newStringN(cx, "", 0);
        return JS_TRUE;
    }
    DWORD got = 0;
    Kx4Pin pin(&rec->inUse);
    if (portReady(cx, rec)) {
        Kx4Use use(&rec->inUse);
        HANDLE h = rec->handle;
        Kx4HeapReleased released(api, cx);
        int64_t budget = count * kPollsPerByte;
        if (budget < kMinimumPolls) budget = kMinimumPolls;
        DWORD errors;
        COMSTAT status;
        ZeroMemory(&status, sizeof status);
        ClearCommError(h, &errors, &status);
        // An open or close waiting for this read ends the wait: the port
        // goes away.
        while (status.cbInQue < static_cast<DWORD>(count) && budget > 0 &&
               !kx4ChangePending(&rec->inUse)) {
            Sleep(1);
            budget--;
            ClearCommError(h, &errors, &status);
        }
        if (status.cbInQue >= static_cast<DWORD>(count)) {
            // The timeouts set at open make this return at once with the queue.
            if (!ReadFile(h, buffer, static_cast<DWORD>(count), &got, nullptr)) got = 0;
        }
    }
    *rval = api->newStringN(cx, buffer, got);
    free(buffer);
    return JS_TRUE;
}

JSBool serialWrite(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Serial.write(<params>)")) return JS_FALSE;
    size_t length;
    const char *bytes = kx4FieldBytesFor(api, cx, kx4ArgObject(argc, argv, 0), "content", &length, "Serial.write");
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    PortRecord *rec = recordOf(cx, obj, "Serial.write: Serial not initialized");
    if (!rec) return JS_FALSE;
    DWORD written = 0;
    Kx4Pin pin(&rec->inUse);
    if (rec->handle != INVALID_HANDLE_VALUE && portReady(cx, rec)) {
        Kx4Use use(&rec->inUse);
        HANDLE h = rec->handle;
        // The bytes belong to a string this call holds: they stay put.
        Kx4HeapReleased released(api, cx);
        // A request's reply must not be mixed with older bytes: whatever
        // arrived unread before it is dropped.
        PurgeComm(h, PURGE_RXCLEAR);
        if (!WriteFile(h, bytes, static_cast<DWORD>(length), &written, nullptr)) written = 0;
    }
    *rval = api->newNumber(cx, written);
    return JS_TRUE;
}

// ---- Class ------------------------------------------------------------------

JSBool serialConstruct(JSContext *cx, JSObject *obj, uintN, jsval *, jsval *) {
    PortRecord *rec = static_cast<PortRecord *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PortRecord)));
    if (!rec) {
        api->reportError(cx, "Serial: out of memory");
        return JS_FALSE;
    }
    rec->kx4Class = &portClass;
    rec->handle = INVALID_HANDLE_VALUE;
    kx4InUseInit(&rec->inUse, destroyRecord, rec);
    if (!api->setPrivate(cx, obj, rec)) {
        HeapFree(GetProcessHeap(), 0, rec);
        return JS_FALSE;
    }
    return JS_TRUE;
}

// A port the script forgot to close is closed when its object is collected.
// The prototype is finalized too, without a record; an object of another
// class keeps its own.
void serialFinalize(JSContext *cx, JSObject *obj) {
    PortRecord *rec = static_cast<PortRecord *>(kx4TakeClassPrivate(api, cx, obj, &portClass));
    if (!rec) return;
    kx4ReleaseRecord(&rec->inUse);
}

const JSFunctionSpec serialMethods[] = {
    JS_FS("open", serialOpen, 1),
    JS_FS("set", serialSet, 1),
    JS_FS("close", serialClose, 0),
    JS_FS("read", serialRead, 1),
    JS_FS("write", serialWrite, 1),
    JS_FS_END,
};

const JSFunctionSpec serialStatics[] = {
    JS_FS("list", serial::list, 0),
    JS_FS_END,
};

}  // namespace

KX4_MODULE_INIT {
    api = hostApi;
    api->defineClass(cx, "Serial", serialConstruct, 0, nullptr, serialMethods, nullptr,
                     serialStatics, serialFinalize);
}
