/* Natives of the text globals. atob and btoa are globals themselves; the
 * rest are handed to the built-in script that defines console, TextEncoder
 * and TextDecoder, and to nothing else. */
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "base64.h"
#include "byte_text.h"
#include "engine.h"
#include "text_natives.h"
#include "utf8.h"

namespace kx4 {

static HostApi *textApi = nullptr;
static HostApi *const &api = textApi;

const char *textGlobalsScript();  // text_globals_script.cpp

// The UTF-16 units of a value's text. A string gives all of them, NULs
// included; any other value is converted and ends at its first NUL (a
// second conversion, to ask the length, might give another text).
static const uint16_t *unitsOf(JSContext *cx, jsval v, size_t *count) {
    const jschar *units = api->valueToUCString(cx, v);
    if (JSVAL_IS_STRING(v)) {
        *count = api->valueStringLength(cx, v);
    } else {
        *count = 0;
        while (units[*count]) ++*count;
    }
    return reinterpret_cast<const uint16_t *>(units);
}

struct Units {
    const uint16_t *units;
    size_t count;
};

static duk_ret_t pushUnits(duk_context *ctx, void *udata) {
    const Units *u = static_cast<const Units *>(udata);
    size_t length = utf16InternalLength(u->units, u->count);
    uint8_t *buf = static_cast<uint8_t *>(duk_push_fixed_buffer(ctx, length ? length : 1));
    utf16ToInternal(u->units, u->count, buf);
    duk_push_lstring(ctx, reinterpret_cast<const char *>(buf), length);
    duk_remove(ctx, -2);
    return 1;
}

// Pushes a Uint8Array of the UTF-8 form of the units, made in place.
static duk_ret_t pushUtf8Array(duk_context *ctx, void *udata) {
    const Units *u = static_cast<const Units *>(udata);
    size_t length = utf8Length(u->units, u->count);
    void *data = duk_push_fixed_buffer(ctx, length);
    utf16ToUtf8(u->units, u->count, static_cast<uint8_t *>(data));
    duk_push_buffer_object(ctx, -1, 0, length, DUK_BUFOBJ_UINT8ARRAY);
    duk_remove(ctx, -2);
    return 1;
}

// The handle of a standard stream that may be a console: a character
// device (a console, or NUL). GetConsoleMode cannot tell: it needs read
// access, which the streams bound to CONOUT$ lack.
static HANDLE characterDevice(FILE *stream) {
    int fd = _fileno(stream);
    if (fd < 0) return nullptr;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_CHAR) return nullptr;
    return h;
}

// Writes the units and a line break to a console as UTF-16, whatever its
// code page, in one call where the line fits one (so that lines of two
// threads do not mix); false, nothing written, when the handle is no
// console.
static bool writeConsoleLine(HANDLE console, const uint16_t *units, size_t count) {
    WCHAR *line = static_cast<WCHAR *>(malloc((count + 1) * sizeof(WCHAR)));
    if (!line) return false;
    if (count) memcpy(line, units, count * sizeof(WCHAR));
    line[count] = L'\n';
    const WCHAR *text = line;
    size_t left = count + 1;
    bool wrote = false;
    while (left > 0) {
        DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteConsoleW(console, text, chunk, &written, nullptr) || written == 0) break;
        wrote = true;
        text += written;
        left -= written;
    }
    free(line);
    return wrote;
}

// write(stream, text): text and a line break to standard output (1) or
// standard error (2), whole, at once: UTF-16 to a console, UTF-8 to
// anything else (a file or a pipe, in text mode as System.print writes).
static JSBool textWrite(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 2, "write(<stream>, <text>)")) return JS_FALSE;
    int32_t which = kx4ValueToInt32(api, cx, argv[0]);
    size_t count;
    const uint16_t *units = unitsOf(cx, argv[1], &count);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (which != 1 && which != 2) {
        api->reportError(cx, "write: stream %d is neither 1 (output) nor 2 (error)", which);
        return JS_FALSE;
    }
    size_t length = utf8Length(units, count);
    uint8_t *utf8 = static_cast<uint8_t *>(malloc(length + 1));
    if (!utf8) {
        api->reportError(cx, "write: out of memory");
        return JS_FALSE;
    }
    utf16ToUtf8(units, count, utf8);
    utf8[length] = '\n';
    FILE *stream = which == 1 ? stdout : stderr;
    {
        // A paused console or a slow pipe must not stop the other threads.
        Kx4HeapReleased released(api, cx);
        fflush(stream);  // what System.print left comes first
        HANDLE device = characterDevice(stream);
        if (!device || !writeConsoleLine(device, units, count)) {
            fwrite(utf8, 1, length + 1, stream);
            fflush(stream);
        }
    }
    free(utf8);
    return JS_TRUE;
}

// encodeUtf8(text): the UTF-8 bytes of text as a Uint8Array.
static JSBool textEncodeUtf8(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    Units u{nullptr, 0};
    if (argc > 0) u.units = unitsOf(cx, argv[0], &u.count);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    *rval = pushProtected(cx, pushUtf8Array, &u);
    return *rval != JSVAL_VOID;
}

// The bytes to decode: a buffer's, or a byte string's (each character one
// byte; a character above U+00FF is no byte). Null with an error reported.
static const uint8_t *bytesToDecode(JSContext *cx, jsval v, size_t *count, uint8_t **owned) {
    *owned = nullptr;
    *count = 0;
    if (v == JSVAL_VOID) return reinterpret_cast<const uint8_t *>("");
    const char *view = kx4BufferBytes(api, cx, v, count);
    if (view) return reinterpret_cast<const uint8_t *>(view);
    if (!JSVAL_IS_STRING(v)) {
        api->reportError(cx, "TextDecoder.decode: give a Uint8Array, an ArrayBuffer, a DataView or a byte string");
        return nullptr;
    }
    const uint16_t *units = unitsOf(cx, v, count);
    *owned = static_cast<uint8_t *>(malloc(*count ? *count : 1));
    if (!*owned) {
        api->reportError(cx, "TextDecoder.decode: out of memory");
        return nullptr;
    }
    for (size_t i = 0; i < *count; i++) {
        if (units[i] > 0xFF) {
            api->reportError(cx, "TextDecoder.decode: a byte string holds no character above U+00FF (found U+%04X)",
                             units[i]);
            free(*owned);
            *owned = nullptr;
            return nullptr;
        }
        (*owned)[i] = static_cast<uint8_t>(units[i]);
    }
    return *owned;
}

// decodeUtf8(bytes, fatal, ignoreBOM): the text; null when `fatal` and
// the bytes are not UTF-8 (the script throws the TypeError). A leading BOM
// is dropped unless ignoreBOM.
static JSBool textDecodeUtf8(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    bool fatal = argc > 1 && argv[1] == JSVAL_TRUE;
    bool ignoreBOM = argc > 2 && argv[2] == JSVAL_TRUE;
    size_t count;
    uint8_t *owned;
    const uint8_t *bytes = bytesToDecode(cx, argc > 0 ? argv[0] : JSVAL_VOID, &count, &owned);
    if (!bytes || kx4ErrorPending(api, cx)) {
        free(owned);
        return JS_FALSE;
    }
    if (!ignoreBOM && count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        count -= 3;
    }
    uint16_t *units = static_cast<uint16_t *>(malloc((count ? count : 1) * sizeof(uint16_t)));
    if (!units) {
        free(owned);
        api->reportError(cx, "TextDecoder.decode: out of memory");
        return JS_FALSE;
    }
    size_t n = utf8ToUtf16(bytes, count, units, fatal);
    free(owned);
    if (n == kInvalidUtf8) {
        free(units);
        *rval = JSVAL_NULL;
        return JS_TRUE;
    }
    Units u{units, n};
    *rval = pushProtected(cx, pushUnits, &u);
    free(units);
    return *rval != JSVAL_VOID;
}

// btoa(data): base64 of a byte string.
static JSBool textBtoa(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "btoa(<data>)")) return JS_FALSE;
    size_t count;
    const uint16_t *units = unitsOf(cx, argv[0], &count);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    for (size_t i = 0; i < count; i++) {
        if (units[i] > 0xFF) {
            api->reportError(cx, "btoa: character U+%04X at %u is above U+00FF (encode text as UTF-8 first)",
                             units[i], static_cast<unsigned>(i));
            return JS_FALSE;
        }
    }
    uint8_t *bytes = static_cast<uint8_t *>(api->allocMemory(cx, count ? count : 1));
    char *text = static_cast<char *>(api->allocMemory(cx, base64EncodedLength(count) + 1));
    if (!bytes || !text) {
        api->freeMemory(cx, bytes);
        api->freeMemory(cx, text);
        return JS_FALSE;
    }
    for (size_t i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(units[i]);
    base64Encode(bytes, count, text);
    *rval = api->newStringN(cx, text, base64EncodedLength(count));
    api->freeMemory(cx, bytes);
    api->freeMemory(cx, text);
    return *rval != JSVAL_VOID;
}

// atob(text): the byte string that base64 text stands for.
static JSBool textAtob(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "atob(<text>)")) return JS_FALSE;
    size_t count;
    const uint16_t *units = unitsOf(cx, argv[0], &count);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    uint8_t *bytes = static_cast<uint8_t *>(api->allocMemory(cx, count * 3 / 4 + 1));
    if (!bytes) return JS_FALSE;
    size_t n = base64Decode(units, count, bytes);
    if (n == kInvalidBase64) {
        api->freeMemory(cx, bytes);
        api->reportError(cx, "atob: the text is not base64");
        return JS_FALSE;
    }
    *rval = api->newStringN(cx, reinterpret_cast<const char *>(bytes), n);
    api->freeMemory(cx, bytes);
    return *rval != JSVAL_VOID;
}

static const JSFunctionSpec kGlobalFunctions[] = {
    JS_FS("atob", textAtob, 1),
    JS_FS("btoa", textBtoa, 1),
    JS_FS_END,
};

static const JSFunctionSpec kScriptNatives[] = {
    JS_FS("write", textWrite, 2),
    JS_FS("encodeUtf8", textEncodeUtf8, 1),
    JS_FS("decodeUtf8", textDecodeUtf8, 3),
    JS_FS_END,
};

// The natives reach the script through a global that it removes at once.
static const char kNativesName[] = "kx4TextNatives";

JSBool defineTextGlobals(JSContext *cx, HostApi *hostApi) {
    textApi = hostApi;
    JSObject *global = api->getGlobalObject(cx);
    if (!api->defineFunctions(cx, global, kGlobalFunctions)) return JS_FALSE;
    JSObject *natives = api->newObject(cx, nullptr);
    if (!natives || !api->defineFunctions(cx, natives, kScriptNatives) ||
        !api->defineProperty(cx, global, kNativesName, OBJECT_TO_JSVAL(natives), nullptr, nullptr, 0))
        return JS_FALSE;
    jsval ignored;
    return api->evaluateScript(cx, "textGlobals", textGlobalsScript(), &ignored);
}

}  // namespace kx4
