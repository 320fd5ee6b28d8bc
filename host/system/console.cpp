/* The console: made on demand (the host is a GUI program), standard streams
 * bound to it unbuffered, and its control events passed to System.control. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "system_object.h"

namespace kx4 {

static HostApi *const &api = systemApi;

static const char *controlName(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        return "CONTROL_STOP";
    case CTRL_LOGOFF_EVENT:
        return "CONTROL_LOGOFF";
    case CTRL_SHUTDOWN_EVENT:
        return "CONTROL_SHUTDOWN";
    default:
        return nullptr;
    }
}

// Runs on a thread the system makes for the event. The main thread may be
// running script on the main context, so the call gets a context of its own
// on the same global object (callSystemControl).
static BOOL WINAPI consoleControlHandler(DWORD event) {
    const char *name = controlName(event);
    if (name) callSystemControl(name, kControlExpression);
    return TRUE;
}

// Binds a standard stream to the console, unbuffered. A process started
// without standard handles (from the desktop) has streams without a file
// descriptor, and wine's freopen refuses such a stream: it first gets its
// descriptor, on NUL, so that freopen has something to replace.
static void bindToConsole(FILE *stream, int fd, const char *device, const char *mode) {
    if (_fileno(stream) < 0) {
        int nul = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (nul >= 0 && nul != fd) {
            if (_dup2(nul, fd) == 0) stream->_file = fd;
            _close(nul);
        } else if (nul == fd) {
            stream->_file = fd;
        }
    }
    if (freopen(device, mode, stream)) setvbuf(stream, nullptr, _IONBF, 0);
}

JSBool systemOpenConsole(JSContext *, JSObject *, uintN, jsval *, jsval *) {
    AllocConsole();  // a second call keeps the existing console
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        COORD size = info.dwSize;
        size.Y = 500;
        SetConsoleScreenBufferSize(out, size);
    }
    bindToConsole(stdout, 1, "CONOUT$", "w");
    bindToConsole(stdin, 0, "CONIN$", "r");
    bindToConsole(stderr, 2, "CONOUT$", "w");
    SetConsoleCtrlHandler(consoleControlHandler, TRUE);
    return JS_TRUE;
}

JSBool systemPrint(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 1, "System.print(<msg>)")) return JS_FALSE;
    const char *text = api->valueToString(cx, argv[0]);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    // Output may wait too: a console whose output is paused (a selection
    // in it), a pipe whose reader is slow.
    Kx4HeapReleased released(api, cx);
    puts(text);
    // Each call reaches a file or pipe at once, whole: a reader can follow
    // the output live, and a process killed later has lost none of it. (A
    // console is unbuffered: there this does nothing.)
    fflush(stdout);
    return JS_TRUE;
}

// Console reads wait for the user with the heap released, so other script
// threads go on meanwhile.
JSBool systemGetchar(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    char c;
    {
        Kx4HeapReleased released(api, cx);
        c = static_cast<char>(getchar());  // end of input gives U+00FF
    }
    *rval = api->newStringN(cx, &c, 1);
    return JS_TRUE;
}

JSBool systemGetInput(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    char line[256];
    {
        Kx4HeapReleased released(api, cx);
        if (!fgets(line, sizeof line, stdin)) line[0] = 0;
        if (!strchr(line, '\n')) {
            // The rest of a long line is discarded.
            int c;
            do c = getchar();
            while (c != '\n' && c != EOF);
        }
    }
    *rval = api->newString(cx, line, nullptr);
    return JS_TRUE;
}

}  // namespace kx4
