/*
 * kx4.h - the kx4 module SDK.
 *
 * A module is a DLL with one export, initModule, which receives the host's
 * table of engine functions (HostApi). Everything a module does with script
 * values goes through that table; a module includes this header and nothing
 * of the host or of the engine.
 *
 * Values cross the table as jsval words. The encoding is fixed (modules test
 * tags directly):
 *
 *   object      the object's address, low 3 bits 0; null is 0
 *   integer     (i << 1) | 1 for a 31-bit signed i
 *   double      address of a boxed double | 2
 *   string      address of the engine string | 4
 *   boolean     false 0x6, true 0xE
 *   undefined   0x80000001 (sign-extended on 64-bit builds)
 *
 * Lifetime: every value a slot hands out stays valid until the native call
 * (or the beginRequest/endRequest scope) that received it returns. Keep a
 * value longer only with kx4KeepValue.
 *
 * Text: "8-bit" texts are one byte per character (codes 0 to 255), never
 * UTF-8, so binary data survives a round trip through script strings.
 * UTF-16 texts are jschar arrays as the Windows wide-character API takes them.
 *
 * Natives must not unwind through the host: no C++ exception may leave a
 * native, and slots never longjmp into module code.
 */
#ifndef KX4_H
#define KX4_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <math.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types --------------------------------------------------------- */

typedef intptr_t jsval;
typedef int JSBool;
typedef unsigned int uintN;
typedef int intN;
#if defined(_WIN32)
typedef wchar_t jschar; /* what the wide-character API takes */
#elif defined(__cplusplus)
typedef char16_t jschar;
#else
typedef uint16_t jschar;
#endif

typedef struct JSContext JSContext;
typedef struct JSObject JSObject;

#define JS_TRUE 1
#define JS_FALSE 0

/* ---- Value words --------------------------------------------------------- */

#define JSVAL_TAGMASK 0x7
#define JSVAL_OBJECT 0x0
#define JSVAL_INT 0x1
#define JSVAL_DOUBLE 0x2
#define JSVAL_STRING 0x4
#define JSVAL_BOOLEAN 0x6

#define JSVAL_NULL ((jsval)0)
#define JSVAL_VOID ((jsval)(int32_t)0x80000001)
#define JSVAL_FALSE ((jsval)0x6)
#define JSVAL_TRUE ((jsval)0xE)

#define JSVAL_INT_MAX ((int32_t)0x3FFFFFFF)
#define JSVAL_INT_MIN (-(int32_t)0x3FFFFFFF) /* -2^30 would collide with JSVAL_VOID */

#define JSVAL_TAG(v) ((int)((v) & JSVAL_TAGMASK))
#define JSVAL_IS_VOID(v) ((v) == JSVAL_VOID)
#define JSVAL_IS_NULL(v) ((v) == JSVAL_NULL)
#define JSVAL_IS_INT(v) (((v) & JSVAL_INT) && (v) != JSVAL_VOID)
#define JSVAL_IS_DOUBLE(v) (JSVAL_TAG(v) == JSVAL_DOUBLE)
#define JSVAL_IS_NUMBER(v) (JSVAL_IS_INT(v) || JSVAL_IS_DOUBLE(v))
#define JSVAL_IS_STRING(v) (JSVAL_TAG(v) == JSVAL_STRING)
#define JSVAL_IS_BOOLEAN(v) (JSVAL_TAG(v) == JSVAL_BOOLEAN)
#define JSVAL_IS_OBJECT(v) (JSVAL_TAG(v) == JSVAL_OBJECT) /* null included */
#define JSVAL_IS_PRIMITIVE(v) (!JSVAL_IS_OBJECT(v) || JSVAL_IS_NULL(v))

#define JSVAL_TO_INT(v) ((int32_t)((v) >> 1))
#define INT_TO_JSVAL(i) ((jsval)(((intptr_t)(int32_t)(i) << 1) | JSVAL_INT))
#define INT_FITS_IN_JSVAL(i) ((i) >= JSVAL_INT_MIN && (i) <= JSVAL_INT_MAX)
#define JSVAL_TO_DOUBLE(v) (*(const double *)((v) & ~(jsval)JSVAL_TAGMASK))
#define JSVAL_TO_OBJECT(v) ((JSObject *)((v) & ~(jsval)JSVAL_TAGMASK))
#define OBJECT_TO_JSVAL(o) ((jsval)(o))
#define JSVAL_TO_BOOLEAN(v) ((JSBool)((v) >> 3))
#define BOOLEAN_TO_JSVAL(b) ((b) ? JSVAL_TRUE : JSVAL_FALSE)

/* Attributes of defineProperty. */
#define JSPROP_ENUMERATE 0x01
#define JSPROP_READONLY 0x02
#define JSPROP_PERMANENT 0x04

/* ---- Natives and specs --------------------------------------------------- */

/* A native: (cx, this object, argument count, arguments, result slot).
 * argv holds at least the declared argument count (missing ones read as
 * JSVAL_VOID) and *rval is JSVAL_VOID on entry. Returning JS_FALSE fails the
 * call: the error recorded with reportError (or by a failed evaluateScript)
 * is thrown to the calling script. */
typedef JSBool (*JSNative)(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval);

/* Called once per collected instance of a class; getPrivate may be null
 * (the class prototype is finalized too). */
typedef void (*JSFinalizeOp)(JSContext *cx, JSObject *obj);

/* Property hook: id is the property name as a string value; *vp the value. */
typedef JSBool (*JSPropertyOp)(JSContext *cx, JSObject *obj, jsval id, jsval *vp);

typedef struct JSFunctionSpec {
    const char *name; /* null ends a list */
    JSNative call;
    uint16_t nargs; /* declared arity: the function's length */
    uint16_t flags; /* 0 */
    uint32_t extra; /* 0 */
} JSFunctionSpec;

typedef struct JSPropertySpec {
    const char *name; /* null ends a list */
    int8_t tinyid;
    uint8_t flags; /* JSPROP_* */
    JSPropertyOp getter;
    JSPropertyOp setter;
} JSPropertySpec;

#define JS_FS(name, call, nargs) {name, call, nargs, 0, 0}
#define JS_FS_END {0, 0, 0, 0, 0}
#define JS_PS_END {0, 0, 0, 0, 0}

/* ---- The host's table ---------------------------------------------------- */

/* Slot order and argument order are a binary interface: the 31 slots are
 * frozen, in this order, with these arguments. The table never grows or
 * changes: a new need becomes an inline helper below, built on these slots
 * (kx4ErrorPending shows how a helper can ask the host something new through
 * an argument combination that no other call uses). */
typedef struct HostApi {
    jsval (*getPropertyValue)(JSContext *cx, JSObject *obj, const char *name);
    const char *(*valueToString)(JSContext *cx, jsval v);
    const jschar *(*valueToUCString)(JSContext *cx, jsval v);
    size_t (*valueStringLength)(JSContext *cx, jsval v);
    double (*valueToNumber)(JSContext *cx, jsval v);
    double (*getPropertyNumber)(JSContext *cx, JSObject *obj, const char *name, double def);
    const char *(*getPropertyString)(JSContext *cx, JSObject *obj, const char *name, const char *def);
    const jschar *(*getPropertyUCString)(JSContext *cx, JSObject *obj, const char *name, const jschar *def);
    jsval (*newString)(JSContext *cx, const char *text, const jschar *utext);
    jsval (*newStringN)(JSContext *cx, const char *bytes, size_t count);
    jsval (*newNumber)(JSContext *cx, double d);
    JSBool (*evaluateScript)(JSContext *cx, const char *fileName, const char *source, jsval *rval);
    jsval *(*enumerateValues)(JSContext *cx, JSObject *obj);
    JSObject *(*defineClass)(JSContext *cx, const char *name, JSNative constructor, uintN nargs,
                             const JSPropertySpec *ps, const JSFunctionSpec *fs,
                             const JSPropertySpec *staticPs, const JSFunctionSpec *staticFs,
                             JSFinalizeOp finalize);
    JSObject *(*newObject)(JSContext *cx, JSObject *proto);
    JSObject *(*getGlobalObject)(JSContext *cx);
    void *(*allocMemory)(JSContext *cx, size_t size);
    void (*freeMemory)(JSContext *cx, void *p);
    JSObject *(*newArray)(JSContext *cx, intN length, const jsval *vector);
    JSBool (*setElement)(JSContext *cx, JSObject *obj, int32_t index, jsval *vp);
    JSBool (*getElement)(JSContext *cx, JSObject *obj, int32_t index, jsval *vp);
    JSBool (*getArrayLength)(JSContext *cx, JSObject *obj, uint32_t *length);
    JSBool (*defineProperty)(JSContext *cx, JSObject *obj, const char *name, jsval v,
                             JSPropertyOp getter, JSPropertyOp setter, uintN attrs);
    JSBool (*defineFunctions)(JSContext *cx, JSObject *obj, const JSFunctionSpec *fs);
    JSBool (*setPrivate)(JSContext *cx, JSObject *obj, void *data);
    void *(*getPrivate)(JSContext *cx, JSObject *obj);
    void (*reportError)(JSContext *cx, const char *format, ...);
    void (*beginRequest)(JSContext *cx);
    intN (*suspendRequest)(JSContext *cx);
    void (*resumeRequest)(JSContext *cx, intN depth);
    void (*endRequest)(JSContext *cx);
} HostApi;

/* The one export of a module. The host calls it inside the request of the
 * script that called System.loadModule; the result is ignored. */
typedef void (*InitModuleFn)(JSContext *cx, HostApi *api);

#if defined(_WIN32)
#define KX4_MODULE_EXPORT __declspec(dllexport)
#else
#define KX4_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KX4_MODULE_INIT extern "C" KX4_MODULE_EXPORT void initModule(JSContext *cx, HostApi *hostApi)
#else
#define KX4_MODULE_INIT KX4_MODULE_EXPORT void initModule(JSContext *cx, HostApi *hostApi)
#endif

/* ---- Helpers every native needs ------------------------------------------ */

#define KX4_FORMAT_ERROR "Native function format error: %s"

/* Whether an error is pending in the running native: a conversion
 * (valueTo*, getProperty*) ran a toString, valueOf or getter that threw, or a
 * slot failed. The host throws a pending error when the native returns,
 * whatever it returns, so the native's only duty is not to act on the
 * values it got. Every native follows one order:
 *
 *   1. read and convert every argument and field;
 *   2. if (kx4ErrorPending(api, cx)) return JS_FALSE;
 *   3. check the object's class and state (kx4CheckPrivate);
 *   4. act.
 *
 * A conversion can run script, and that script can close or re-open the
 * very object the native works on, so state checked before step 1 means
 * nothing after it. (Asked through getPropertyValue with no object and no
 * name, which reads nothing otherwise.) */
static inline JSBool kx4ErrorPending(const HostApi *api, JSContext *cx) {
    return api->getPropertyValue(cx, 0, 0) == JSVAL_TRUE;
}

/* For a native that waits for the system's events in a loop of its own (a
 * message loop): runs the calling thread's timer callbacks that are due and
 * the promise jobs waiting, as the host's own waits do, and returns the
 * milliseconds until the thread's next timer, or -1 when it has none. Call
 * it holding the request, before each wait, and wait at most that long:
 *
 *   for (;;) {
 *       intN wait = kx4RunDueCallbacks(api, cx);
 *       ... release the heap, wait for an event or `wait` ms (-1: no limit) ...
 *   }
 *
 * (Asked through getPropertyValue with this name and no object.) */
#define KX4_RUN_DUE_CALLBACKS "kx4.runDueCallbacks"
static inline intN kx4RunDueCallbacks(const HostApi *api, JSContext *cx) {
    jsval v = api->getPropertyValue(cx, 0, KX4_RUN_DUE_CALLBACKS);
    return JSVAL_IS_INT(v) ? JSVAL_TO_INT(v) : -1;
}

/* For a native that gives a promise for something outside the process:
 * asks the host to call `callback` (a function) on this thread once `event`
 * (a Windows event or other waitable handle) is signalled, with true, or
 * with false once `timeoutMs` milliseconds passed first (0 or less: no
 * limit). The callback runs from the thread's event loop, like a timer's:
 * while the thread waits in the host, never inside another native. The
 * host waits on a duplicate of the handle, so closing the original does
 * not disturb it; set the event as you close what it stands for, so that
 * the callback sees the end. A thread may watch at most 60 events at once;
 * past that the call fails with an error pending.
 * (Asked through defineProperty with no object and no name.) */
typedef struct Kx4EventWatch {
    void *event;
    int32_t timeoutMs;
    jsval callback;
    uint32_t flags;  /* read only through KX4_WATCH_EVENT_FLAGS */
} Kx4EventWatch;

#define KX4_WATCH_EVENT 0x57415443u
#define KX4_WATCH_EVENT_FLAGS 0x57415446u
#define KX4_UNWATCH_EVENT 0x554e5754u
#define KX4_WATCH_REPEAT 1u

static inline JSBool kx4WatchEvent(const HostApi *api, JSContext *cx, void *event, int32_t timeoutMs, jsval callback) {
    Kx4EventWatch w;
    w.event = event;
    w.timeoutMs = timeoutMs;
    w.callback = callback;
    w.flags = 0;
    return api->defineProperty(cx, 0, 0, (jsval)&w, 0, 0, KX4_WATCH_EVENT);
}

/* A watch that stays: calls `callback(true)` each time `event` is
 * signalled, until kx4UnwatchEvent on the same thread ends it (its
 * callback may do so itself). While it is watched, the thread's loop does
 * not end. For an event set again and again (a queue's "work waits"
 * event): the host duplicates the handle once, not per signal, which
 * saves two system calls a wake. No time-out. An older host refuses it
 * with nothing pending. */
static inline JSBool kx4WatchEventRepeating(const HostApi *api, JSContext *cx, void *event, jsval callback) {
    Kx4EventWatch w;
    w.event = event;
    w.timeoutMs = 0;
    w.callback = callback;
    w.flags = KX4_WATCH_REPEAT;
    return api->defineProperty(cx, 0, 0, (jsval)&w, 0, 0, KX4_WATCH_EVENT_FLAGS);
}

/* Ends the calling thread's watches of `event` (the handle given to
 * kx4WatchEvent or kx4WatchEventRepeating), without calling them; nothing
 * when there is none. */
static inline JSBool kx4UnwatchEvent(const HostApi *api, JSContext *cx, void *event) {
    Kx4EventWatch w;
    w.event = event;
    w.timeoutMs = 0;
    w.callback = JSVAL_VOID;
    w.flags = 0;
    return api->defineProperty(cx, 0, 0, (jsval)&w, 0, 0, KX4_UNWATCH_EVENT);
}

/* Mandatory arguments: reports the format error with the usage text when
 * fewer than `needed` arguments were passed. Use as
 *   if (!kx4RequireArgs(api, cx, argc, 1, "System.sleep(<msDelay>)")) return JS_FALSE; */
static inline JSBool kx4RequireArgs(const HostApi *api, JSContext *cx, uintN argc, uintN needed,
                                    const char *usage) {
    if (argc >= needed) return JS_TRUE;
    api->reportError(cx, KX4_FORMAT_ERROR, usage);
    return JS_FALSE;
}

/* Optional argument i is used only when it was passed and is not undefined. */
static inline JSBool kx4HasArg(uintN argc, const jsval *argv, uintN i) {
    return argc > i && argv[i] != JSVAL_VOID;
}

/* Numbers truncated toward zero to a 32-bit integer, wrapping modulo 2^32
 * as script's own ToInt32 does (so 4294967295 is -1); NaN and infinities
 * give 0. */
static inline int32_t kx4NumberToInt32(double d) {
    if (!(d == d) || d - d != 0) return 0;
    if (d >= -2147483648.0 && d < 2147483648.0) return (int32_t)d;
    double t = d < 0 ? -floor(-d) : floor(d);
    double m = fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return (int32_t)(uint32_t)m;
}

static inline int32_t kx4ValueToInt32(const HostApi *api, JSContext *cx, jsval v) {
    if (JSVAL_IS_INT(v)) return JSVAL_TO_INT(v);
    return kx4NumberToInt32(api->valueToNumber(cx, v));
}

/* Optional integer argument with a default. */
static inline int32_t kx4ArgInt32(const HostApi *api, JSContext *cx, uintN argc, const jsval *argv,
                                  uintN i, int32_t def) {
    return kx4HasArg(argc, argv, i) ? kx4ValueToInt32(api, cx, argv[i]) : def;
}

/* A network port: d truncated toward zero, 0 to 65535. Anything else (NaN,
 * an infinity, out of range) is reported as "<function>: port <d> out of
 * range (0 to 65535)" and gives -1, for the caller to fail: a port cut to
 * 16 bits would reach another service (70000 is 4464). */
static inline int32_t kx4CheckPort(const HostApi *api, JSContext *cx, const char *function, double d) {
    double t = d < 0 ? -floor(-d) : floor(d);
    if (t >= 0 && t <= 65535) return (int32_t)t;
    if (d != d) api->reportError(cx, "%s: port NaN out of range (0 to 65535)", function);
    else api->reportError(cx, "%s: port %.15g out of range (0 to 65535)", function, d);
    return -1;
}

/* Platform handles travel to script as numbers; a handle is pointer-sized. */
static inline void *kx4ValueToHandle(const HostApi *api, JSContext *cx, jsval v) {
    double d = JSVAL_IS_INT(v) ? (double)JSVAL_TO_INT(v) : api->valueToNumber(cx, v);
    if (!(d == d)) return 0;
    return (void *)(intptr_t)(int64_t)d;
}

static inline jsval kx4HandleToValue(const HostApi *api, JSContext *cx, const void *handle) {
    return api->newNumber(cx, (double)(intptr_t)handle);
}

/* Option records: the argument must be an object. An undefined record is
 * reported as "<objectName>: <paramName> is undefined"; any other non-object
 * gets the format error with the usage text. */
static inline JSObject *kx4ArgOptionRecord(const HostApi *api, JSContext *cx, uintN argc,
                                           const jsval *argv, uintN i, const char *objectName,
                                           const char *paramName, const char *usage) {
    if (argc <= i || argv[i] == JSVAL_VOID) {
        api->reportError(cx, "%s: %s is undefined", objectName, paramName);
        return 0;
    }
    if (!JSVAL_IS_OBJECT(argv[i]) || argv[i] == JSVAL_NULL) {
        api->reportError(cx, KX4_FORMAT_ERROR, usage);
        return 0;
    }
    return JSVAL_TO_OBJECT(argv[i]);
}

/* An object, not null and not a primitive. */
static inline JSBool kx4IsObject(jsval v) { return JSVAL_IS_OBJECT(v) && v != JSVAL_NULL; }

/* Lenient parameter objects: argument i as an object, or null when it is
 * missing or not an object (a primitive, null or undefined). The field
 * helpers and the getProperty* slots give their defaults for a null object,
 * so such an argument reads as an empty record. */
static inline JSObject *kx4ArgObject(uintN argc, const jsval *argv, uintN i) {
    if (argc <= i || JSVAL_IS_PRIMITIVE(argv[i])) return 0;
    return JSVAL_TO_OBJECT(argv[i]);
}

/* Option-record fields read with a default (undefined gives the default). */
static inline int32_t kx4FieldInt32(const HostApi *api, JSContext *cx, JSObject *rec,
                                    const char *name, int32_t def) {
    return kx4NumberToInt32(api->getPropertyNumber(cx, rec, name, (double)def));
}

static inline JSBool kx4FieldBool(const HostApi *api, JSContext *cx, JSObject *rec,
                                  const char *name, JSBool def) {
    jsval v = api->getPropertyValue(cx, rec, name);
    if (v == JSVAL_VOID) return def;
    if (JSVAL_IS_BOOLEAN(v)) return JSVAL_TO_BOOLEAN(v);
    double d = api->valueToNumber(cx, v);
    return d == d && d != 0;
}

/* ---- Bytes ----------------------------------------------------------------

   Natives that take bytes (data to write or send) take them as a byte
   string, one character per byte, or as a buffer: an ArrayBuffer, any
   typed array (Uint8Array, Node's Buffer, ...) or a DataView, which gives
   exactly the bytes it covers (its byteOffset and byteLength), in memory
   order. Any other object gives the text String(value), as a string would,
   unless that text is an object's name ("[object Object]",
   "[object Uint8Array]" from a host without buffers): such a text is never
   data, and the helpers report it as an error instead. */

typedef struct Kx4ByteView {
    const char *bytes; /* out: the first byte (not NUL-terminated) */
    size_t length;     /* out: how many */
} Kx4ByteView;

#define KX4_BYTE_VIEW 0x42595445u

/* The bytes of a buffer (an ArrayBuffer, a typed array or a DataView) and
 * their count in *length; null, and 0, for any other value (strings
 * included). The bytes belong to the buffer, which the native's argument
 * keeps alive: they stay where they are until the native returns, heap
 * releases included (another script thread may change their values
 * meanwhile, as it may change the buffer's), and are not NUL-terminated.
 * (Asked through defineProperty with a null name and the attributes
 * KX4_BYTE_VIEW, the view's address in v: a call no other helper makes. A
 * host older than this helper refuses it, and then no value is a buffer.) */
static inline const char *kx4BufferBytes(const HostApi *api, JSContext *cx, jsval v, size_t *length) {
    Kx4ByteView view = {0, 0};
    *length = 0;
    if (!JSVAL_IS_OBJECT(v) || v == JSVAL_NULL) return 0;
    if (!api->defineProperty(cx, JSVAL_TO_OBJECT(v), 0, (jsval)(intptr_t)&view, 0, 0, KX4_BYTE_VIEW)) return 0;
    *length = view.length;
    return view.bytes ? view.bytes : "";
}

/* Whether a text is an object's name, "[object <Name>]": what String(v)
 * gives for an object with no text of its own. */
static inline JSBool kx4IsObjectName(const char *text, size_t length) {
    static const char prefix[] = "[object ";
    size_t n = sizeof prefix - 1, i;
    if (length <= n || text[length - 1] != ']') return JS_FALSE;
    for (i = 0; i < n; i++)
        if (text[i] != prefix[i]) return JS_FALSE;
    return JS_TRUE;
}

/* A value as bytes: a buffer's bytes (kx4BufferBytes), else its 8-bit
 * text, one byte per character, and its length in *length. A string gives
 * all its characters, NULs included. Any other value is converted with
 * String(v) and ends at its first NUL: each conversion runs toString anew
 * and may give another string, so the length of a second conversion could
 * exceed the text of the first. An object whose text is its name
 * ("[object Object]") is no data: reported as "<function>: <text> is not
 * bytes (give a string, an ArrayBuffer or a typed array)" ("bytes
 * expected, not <text> (...)" without a function name), giving "" and 0. */
static inline const char *kx4ValueBytesFor(const HostApi *api, JSContext *cx, jsval v, size_t *length,
                                           const char *function) {
    const char *bytes = kx4BufferBytes(api, cx, v, length);
    if (bytes) return bytes;
    bytes = api->valueToString(cx, v);
    if (JSVAL_IS_STRING(v)) {
        *length = api->valueStringLength(cx, v);
        return bytes;
    }
    while (bytes[*length]) ++*length;
    if (JSVAL_IS_OBJECT(v) && v != JSVAL_NULL && kx4IsObjectName(bytes, *length)) {
        if (function)
            api->reportError(cx, "%s: %s is not bytes (give a string, an ArrayBuffer or a typed array)", function,
                             bytes);
        else
            api->reportError(cx, "bytes expected, not %s (give a string, an ArrayBuffer or a typed array)", bytes);
        *length = 0;
        return "";
    }
    return bytes;
}

static inline const char *kx4ValueBytes(const HostApi *api, JSContext *cx, jsval v, size_t *length) {
    return kx4ValueBytesFor(api, cx, v, length, 0);
}

/* A field holding bytes (as kx4ValueBytesFor); undefined or missing gives
 * "" and 0. */
static inline const char *kx4FieldBytesFor(const HostApi *api, JSContext *cx, JSObject *rec, const char *name,
                                           size_t *length, const char *function) {
    jsval v = api->getPropertyValue(cx, rec, name);
    if (v == JSVAL_VOID) {
        *length = 0;
        return "";
    }
    return kx4ValueBytesFor(api, cx, v, length, function);
}

static inline const char *kx4FieldBytes(const HostApi *api, JSContext *cx, JSObject *rec,
                                        const char *name, size_t *length) {
    return kx4FieldBytesFor(api, cx, rec, name, length, 0);
}

/* ---- Classes: typed private data ----------------------------------------

   A script can call any class's method on any object
   (File.prototype.close.call(new Serial())) or swap an object's prototype,
   so the private data a native finds on `this` may belong to another class.
   Every class therefore has one static Kx4Class, and its private record
   begins with a pointer to it:

     static const Kx4Class portClass = {"Serial"};
     struct PortRecord { const Kx4Class *kx4Class; HANDLE handle; };

   Natives and the finalizer get the record only through these helpers,
   which return it for its own class alone (the model is Lua's
   luaL_checkudata). The finalizer clears the private data before it frees
   the record, so nothing can reach a freed record. */
typedef struct Kx4Class {
    const char *name;
} Kx4Class;

/* The record of obj when it belongs to cls, else null; reports nothing. */
static inline void *kx4GetClassPrivate(const HostApi *api, JSContext *cx, JSObject *obj, const Kx4Class *cls) {
    void *record = obj ? api->getPrivate(cx, obj) : 0;
    if (!record || *(const Kx4Class *const *)record != cls) return 0;
    return record;
}

/* The record of obj when it belongs to cls; otherwise reports `message`
 * (the class's own text, as "Serial.read: Serial not initialized") and
 * gives null. */
static inline void *kx4CheckPrivate(const HostApi *api, JSContext *cx, JSObject *obj, const Kx4Class *cls,
                                    const char *message) {
    void *record = kx4GetClassPrivate(api, cx, obj, cls);
    if (!record) api->reportError(cx, "%s", message);
    return record;
}

/* Detaches obj's record of class cls for its finalizer (or any native that
 * frees it): returns it and clears the private data, so a second call or a
 * later method finds nothing. */
static inline void *kx4TakeClassPrivate(const HostApi *api, JSContext *cx, JSObject *obj, const Kx4Class *cls) {
    void *record = kx4GetClassPrivate(api, cx, obj, cls);
    if (record) api->setPrivate(cx, obj, 0);
    return record;
}

/* Result properties are enumerable and read-only. */
#define KX4_RESULT_ATTRS (JSPROP_ENUMERATE | JSPROP_READONLY)

static inline JSBool kx4DefineResult(const HostApi *api, JSContext *cx, JSObject *obj,
                                     const char *name, jsval v) {
    return api->defineProperty(cx, obj, name, v, 0, 0, KX4_RESULT_ATTRS);
}

static inline JSBool kx4DefineResultNumber(const HostApi *api, JSContext *cx, JSObject *obj,
                                           const char *name, double d) {
    return kx4DefineResult(api, cx, obj, name, api->newNumber(cx, d));
}

static inline JSBool kx4DefineResultString(const HostApi *api, JSContext *cx, JSObject *obj,
                                           const char *name, const char *text) {
    return kx4DefineResult(api, cx, obj, name, api->newString(cx, text, 0));
}

static inline JSBool kx4DefineResultBool(const HostApi *api, JSContext *cx, JSObject *obj,
                                         const char *name, JSBool b) {
    return kx4DefineResult(api, cx, obj, name, BOOLEAN_TO_JSVAL(b));
}

/* ---- Tables of text results ----------------------------------------------

   A table of texts (database rows, for one) becomes one plain object per
   row, each with one result property per column, defined at consecutive
   indices of an array:

     Kx4TextRows t = {rows, first, count, columns, names, texts, lengths, 0};
     if (kx4DefineTextRows(api, cx, &t) < count) ... error pending;

   Row r's object gets, for each column c in order, the property names[c]
   holding texts[r * columns + c] (lengths[...] bytes) as a string, or
   undefined when that text is null; attributes as kx4DefineResult (a name
   given twice keeps its first place and its last value). The object is
   then defined (not assigned: no setter runs) at array[first + r],
   enumerable. One host call makes the whole table, instead of a call per
   value. Gives the rows defined, in order; fewer than asked with an error
   pending (the heap's limit): rows before the failure are defined, the
   failing row is not.

   (Asked through defineProperty with a null name and the attributes
   KX4_TEXT_ROWS, the table's address in v: a call no other helper makes.
   A host older than this helper refuses it with nothing pending; the
   helper then defines the rows value by value.) */
typedef struct Kx4TextRows {
    JSObject *array;
    uint32_t first;             /* index of the first row */
    uint32_t rows;
    uint32_t columns;
    const char *const *names;   /* columns names: 8-bit, NUL-terminated */
    const char *const *texts;   /* rows x columns, row by row: 8-bit bytes, or null */
    const uint32_t *lengths;    /* rows x columns */
    uint32_t made;              /* out: rows defined */
} Kx4TextRows;

#define KX4_TEXT_ROWS 0x54585452u

static inline uint32_t kx4DefineTextRows(const HostApi *api, JSContext *cx, Kx4TextRows *t) {
    t->made = 0;
    if (api->defineProperty(cx, t->array, 0, (jsval)(intptr_t)t, 0, 0, KX4_TEXT_ROWS)) return t->made;
    if (t->made || kx4ErrorPending(api, cx)) return t->made;
    for (uint32_t r = 0; r < t->rows; r++) {
        JSObject *row = api->newObject(cx, 0);
        if (!row) return t->made;
        for (uint32_t c = 0; c < t->columns; c++) {
            const char *text = t->texts[r * t->columns + c];
            jsval v = text ? api->newStringN(cx, text, t->lengths[r * t->columns + c]) : JSVAL_VOID;
            if ((text && v == JSVAL_VOID) || !kx4DefineResult(api, cx, row, t->names[c], v)) return t->made;
        }
        char index[16];
        uint32_t i = t->first + r, n = 0;
        do index[n++] = (char)('0' + i % 10); while (i /= 10);
        for (uint32_t a = 0, b = n - 1; a < b; a++, b--) {
            char x = index[a];
            index[a] = index[b], index[b] = x;
        }
        index[n] = 0;
        if (!api->defineProperty(cx, t->array, index, OBJECT_TO_JSVAL(row), 0, 0, JSPROP_ENUMERATE)) return t->made;
        t->made++;
    }
    return t->made;
}

/* Keeps v alive until the process ends, or until the same name keeps
 * another value (JSVAL_VOID lets it go). Values a slot hands out live only
 * as long as the call that got them: one a module holds across calls (the
 * prototype it gives new objects, a string whose address it caches) must
 * be kept, or the collector may take it while the module still points at
 * it, whatever the script does with its own references. This is the one
 * way to do it: a property of the global object named after the module
 * ("kx4net.Socket.prototype"), not enumerable, and read-only and permanent
 * to script (only natives redefine it). */
static inline JSBool kx4KeepValue(const HostApi *api, JSContext *cx, const char *name, jsval v) {
    return api->defineProperty(cx, api->getGlobalObject(cx), name, v, 0, 0, JSPROP_READONLY | JSPROP_PERMANENT);
}

/* Defines a plain script object holding natives on the global object, the
 * way System and Widget are made. Returns the object or null. */
static inline JSObject *kx4DefineObject(const HostApi *api, JSContext *cx, const char *name,
                                        const JSFunctionSpec *fs) {
    JSObject *obj = api->newObject(cx, 0);
    if (!obj) return 0;
    if (!api->defineFunctions(cx, obj, fs)) return 0;
    if (!api->defineProperty(cx, api->getGlobalObject(cx), name, OBJECT_TO_JSVAL(obj), 0, 0,
                             JSPROP_ENUMERATE))
        return 0;
    return obj;
}

#ifdef __cplusplus
}

/* Releases the heap for the rest of the enclosing block, so that other
 * script threads and the collector go on while this one waits on something
 * outside the process (console, disk, device, network, another process, a
 * dialog):
 *
 *   {
 *       Kx4HeapReleased released(api, cx);
 *       got = fread(buffer, 1, n, stream);
 *   }
 *
 * Inside the block no slot may be called. Texts a slot handed out to this
 * native stay where they are (the values are held by this native's call,
 * and the engine never moves a string), so a write may send them as they
 * are. An object's private record may be closed by another thread in the
 * meantime: take what the wait uses (a handle, a stream) out of the record
 * first, and keep the record from closing it while it is in use. */
class Kx4HeapReleased {
  public:
    Kx4HeapReleased(const HostApi *api, JSContext *cx) : api_(api), cx_(cx), depth_(api->suspendRequest(cx)) {}
    ~Kx4HeapReleased() { api_->resumeRequest(cx_, depth_); }
    Kx4HeapReleased(const Kx4HeapReleased &) = delete;
    Kx4HeapReleased &operator=(const Kx4HeapReleased &) = delete;

  private:
    const HostApi *api_;
    JSContext *cx_;
    intN depth_;
};

/* A native that found its data at once (a socket read) acts with the heap
 * held; script looping on such natives (a thread serving a fast client)
 * would keep the heap from every other thread. Such a native calls this
 * once before it acts: when another thread waits for the heap, it goes to
 * the first waiter now and comes back after the others queued before this
 * call, so threads serving clients take turns request by request. Returns
 * whether the heap was passed. The same rules as Kx4HeapReleased hold for
 * values and records across the call.
 *
 * (Asked through getPropertyValue with no object and the name
 * KX4_PASS_HEAP: a call no other helper makes, which a host older than
 * this helper answers with undefined, passing nothing.) */
#define KX4_PASS_HEAP "\x01kx4.passHeap"
static inline JSBool kx4PassHeapIfWanted(const HostApi *api, JSContext *cx) {
    return api->getPropertyValue(cx, 0, KX4_PASS_HEAP) == JSVAL_TRUE;
}

#ifdef _WIN32
#include <windows.h> /* Sleep: the waits below poll a millisecond at a time */

/* ---- A record in use while the heap is released -----------------------
 *
 * A native that uses an object's handle (a stream, a port, a session) with
 * the heap released must find the handle, and the record that holds it,
 * still there when it is done, though another script thread may close or
 * re-open the object meanwhile, and the collector may finalize it. A
 * record embeds a Kx4InUse and its natives bracket their work:
 *
 *   Kx4Pin pin(&rec->inUse);            the record outlives this native
 *   if (!kx4AwaitTurn(api, cx, &rec->inUse, false) || !rec->handle) ...
 *   {
 *       Kx4Use use(&rec->inUse);        close and open wait for this use
 *       HANDLE h = rec->handle;
 *       Kx4HeapReleased released(api, cx);
 *       ... wait on h ...
 *   }
 *
 * and an open or close is a Kx4Change. Uses and changes take turns in the
 * order they came: a use waits for the changes begun before it, a change
 * waits for them and for the uses under way. So neither a thread looping on
 * reads nor one looping on close and open can starve the other. The
 * finalizer calls kx4ReleaseRecord.
 *
 * Every field changes only while the heap is held. A native polling with
 * the heap released may read the change counts (kx4ChangePending) to give
 * up for a close that waits. */
typedef struct Kx4InUse {
    int32_t pins;                   /* natives holding the record across a heap release */
    int32_t users;                  /* natives using the handle with the heap released */
    volatile uint32_t changesIssued; /* opens and closes begun: each takes the next number */
    volatile uint32_t changesDone;   /* of those, finished (they finish in order) */
    bool orphaned;                  /* finalized while pinned: the last pin frees the record */
    void (*destroy)(void *record);  /* frees the record and what it holds */
    void *record;
} Kx4InUse;

static inline void kx4InUseInit(Kx4InUse *u, void (*destroy)(void *record), void *record) {
    u->pins = u->users = 0;
    u->changesIssued = u->changesDone = 0;
    u->orphaned = false;
    u->destroy = destroy;
    u->record = record;
}

/* For the finalizer: frees the record now, or leaves that to the last pin
 * when a native still holds it across a heap release. */
static inline void kx4ReleaseRecord(Kx4InUse *u) {
    if (u->pins > 0)
        u->orphaned = true;
    else
        u->destroy(u->record);
}

/* True when an open or close waits for the uses under way. */
static inline bool kx4ChangePending(const Kx4InUse *u) { return u->changesIssued != u->changesDone; }

class Kx4Pin {
  public:
    explicit Kx4Pin(Kx4InUse *u) : u_(u) { u_->pins++; }
    ~Kx4Pin() {
        if (--u_->pins == 0 && u_->orphaned) u_->destroy(u_->record);
    }
    Kx4Pin(const Kx4Pin &) = delete;
    Kx4Pin &operator=(const Kx4Pin &) = delete;

  private:
    Kx4InUse *u_;
};

/* The handle is in use by this native (and the record pinned). */
class Kx4Use {
  public:
    explicit Kx4Use(Kx4InUse *u) : pin_(u), u_(u) { u_->users++; }
    ~Kx4Use() { u_->users--; }
    Kx4Use(const Kx4Use &) = delete;
    Kx4Use &operator=(const Kx4Use &) = delete;

  private:
    Kx4Pin pin_;
    Kx4InUse *u_;
};

/* Before a use: waits, with the heap released, for the opens and closes
 * begun before it; `alone` waits for the uses under way too (objects whose
 * uses take turns one at a time). False when the record was finalized
 * meanwhile. The caller holds a pin. */
static inline bool kx4AwaitTurn(const HostApi *api, JSContext *cx, Kx4InUse *u, bool alone) {
    const uint32_t before = u->changesIssued;
    while (static_cast<int32_t>(u->changesDone - before) < 0 || (alone && u->users > 0)) {
        Kx4HeapReleased released(api, cx);
        Sleep(1);
    }
    return !u->orphaned;
}

/* An open or close: waits, with the heap released, for its turn and for the
 * uses under way. Inside it the native changes the handle, with a Kx4Use
 * around any heap release. */
class Kx4Change {
  public:
    Kx4Change(const HostApi *api, JSContext *cx, Kx4InUse *u) : pin_(u), u_(u) {
        const uint32_t turn = u_->changesIssued;
        u_->changesIssued = turn + 1;
        while (u_->changesDone != turn || u_->users > 0) {
            Kx4HeapReleased released(api, cx);
            Sleep(1);
        }
    }
    ~Kx4Change() { u_->changesDone = u_->changesDone + 1; }
    Kx4Change(const Kx4Change &) = delete;
    Kx4Change &operator=(const Kx4Change &) = delete;

  private:
    Kx4Pin pin_;
    Kx4InUse *u_;
};
#endif /* _WIN32 */
#endif /* __cplusplus */

#endif /* KX4_H */
