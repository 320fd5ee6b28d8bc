/* kx4widgetprobe.dll: what the Widget tests need from outside the module:
 * real input (SendInput), pixels read back from a window (BitBlt from its
 * DC), window facts (styles, class, fonts, menus) and the process's GDI and
 * USER object counts. Built from the SDK alone, like any module.
 *
 * Probe  plain object of natives; every argument is a number unless said.
 */
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <psapi.h>
#include <shellapi.h>
#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include "kx4.h"

static HostApi *api;

static HWND argWindow(JSContext *cx, uintN argc, jsval *argv, uintN i) {
    return argc > i ? (HWND)kx4ValueToHandle(api, cx, argv[i]) : 0;
}
static int32_t argInt(JSContext *cx, uintN argc, jsval *argv, uintN i) {
    return kx4ArgInt32(api, cx, argc, argv, i, 0);
}
static void put(JSContext *cx, JSObject *o, const char *name, double d) {
    kx4DefineResultNumber(api, cx, o, name, d);
}

// pixel(hWnd, x, y): the colour at client point (x, y) as 0xRRGGBB.
static JSBool probePixel(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    int x = argInt(cx, argc, argv, 1), y = argInt(cx, argc, argv, 2);
    HDC dc = GetDC(w);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 1;
    bi.bmiHeader.biHeight = 1;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = 0;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, 0, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, 1, 1, dc, x, y, SRCCOPY);
    GdiFlush();
    uint32_t p = *(uint32_t *)bits & 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(w, dc);
    *rval = api->newNumber(cx, p);
    return JS_TRUE;
}

// box(hWnd, w, h, colour, tolerance): the bounding box [left, top, right,
// bottom] (inclusive) of the client pixels within `tolerance` of 0xRRGGBB
// in every channel, among the first w x h; [] when there are none.
static JSBool probeBox(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND win = argWindow(cx, argc, argv, 0);
    int w = argInt(cx, argc, argv, 1), h = argInt(cx, argc, argv, 2);
    uint32_t colour = (uint32_t)argInt(cx, argc, argv, 3);
    int tol = argInt(cx, argc, argv, 4);
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return JS_TRUE;
    HDC dc = GetDC(win);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = 0;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, 0, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    GdiFlush();
    int box[4] = {w, h, -1, -1};
    const uint32_t *px = (const uint32_t *)bits;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t p = px[y * w + x];
            bool match = true;
            for (int k = 0; k < 3; k++) {
                int a = (p >> (8 * k)) & 255, b = (colour >> (8 * k)) & 255;
                if (a - b > tol || b - a > tol) match = false;
            }
            if (!match) continue;
            if (x < box[0]) box[0] = x;
            if (y < box[1]) box[1] = y;
            if (x > box[2]) box[2] = x;
            if (y > box[3]) box[3] = y;
        }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(win, dc);
    JSObject *a = api->newArray(cx, 0, 0);
    *rval = OBJECT_TO_JSVAL(a);
    if (box[2] < 0) return JS_TRUE;
    for (int i = 0; i < 4; i++) {
        jsval v = api->newNumber(cx, box[i]);
        api->setElement(cx, a, i, &v);
    }
    return JS_TRUE;
}

// marks(): [GDI, USER] handle-table positions of a fresh brush and a fresh
// window. Freed table entries are reused first, so the positions stay put
// while nothing leaks and climb when objects pile up; this measures leaks
// where GetGuiResources answers 0 (wine).
static JSBool probeMarks(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    HBRUSH brush = CreateSolidBrush(0);
    HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, 0, 0);
    jsval v[2] = {api->newNumber(cx, (double)((uintptr_t)brush & 0xFFFF)),
                  api->newNumber(cx, (double)((uintptr_t)w & 0xFFFF))};
    DeleteObject(brush);
    DestroyWindow(w);
    *rval = OBJECT_TO_JSVAL(api->newArray(cx, 2, v));
    return JS_TRUE;
}

static int byPositionDescending(const void *a, const void *b) {
    uintptr_t x = *(const uintptr_t *)a & 0xFFFF, y = *(const uintptr_t *)b & 0xFFFF;
    return x < y ? 1 : x > y ? -1 : 0;
}

// prime(n): readies the handle tables for marks(): makes n windows and n
// brushes and frees them, highest position first. The tables hand out the
// last freed entry first, so afterwards new objects take positions in
// rising order: marks() then climbs by exactly the objects that stay,
// whatever other programs left in the tables before (wine's window table
// is shared by every process of the session).
static JSBool probePrime(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    int n = argInt(cx, argc, argv, 0);
    if (n <= 0 || n > 20000) return JS_TRUE;
    uintptr_t *windows = (uintptr_t *)calloc(n, sizeof *windows), *brushes = (uintptr_t *)calloc(n, sizeof *brushes);
    if (windows && brushes) {
        for (int i = 0; i < n; i++) {
            windows[i] = (uintptr_t)CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, 0, 0);
            brushes[i] = (uintptr_t)CreateSolidBrush(0);
        }
        qsort(windows, n, sizeof *windows, byPositionDescending);
        qsort(brushes, n, sizeof *brushes, byPositionDescending);
        for (int i = 0; i < n; i++) {
            DestroyWindow((HWND)windows[i]);
            DeleteObject((HBRUSH)brushes[i]);
        }
    }
    free(windows);
    free(brushes);
    return JS_TRUE;
}

// memory(): the process's private bytes (commit charge).
static JSBool probeMemory(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    // The basic structure: wine refuses the extended one. PagefileUsage is
    // the private commit charge.
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    *rval = api->newNumber(cx, (double)pmc.PagefileUsage);
    return JS_TRUE;
}

// gui(): [GDI objects, USER objects] of this process.
static JSBool probeGui(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    jsval v[2] = {api->newNumber(cx, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)),
                  api->newNumber(cx, GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS))};
    *rval = OBJECT_TO_JSVAL(api->newArray(cx, 2, v));
    return JS_TRUE;
}

// post(hWnd, msg, wParam, lParam) and send(...): the message as given.
static JSBool probePost(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    UINT m = argInt(cx, argc, argv, 1);
    WPARAM wp = (WPARAM)(intptr_t)argInt(cx, argc, argv, 2);
    LPARAM lp = (LPARAM)(intptr_t)argInt(cx, argc, argv, 3);
    *rval = BOOLEAN_TO_JSVAL(PostMessageW(w, m, wp, lp));
    return JS_TRUE;
}
static JSBool probeSend(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    UINT m = argInt(cx, argc, argv, 1);
    WPARAM wp = (WPARAM)(intptr_t)argInt(cx, argc, argv, 2);
    LPARAM lp = (LPARAM)(intptr_t)argInt(cx, argc, argv, 3);
    LRESULT r;
    {
        // The window procedure begins its own request on this thread.
        Kx4HeapReleased released(api, cx);
        r = SendMessageW(w, m, wp, lp);
    }
    *rval = api->newNumber(cx, (double)r);
    return JS_TRUE;
}

// wait(ms): true when GetMessage would return a message at once, within
// ms. (Woken-up alone is not enough: sent messages and the display's own
// events wake a thread without leaving anything for GetMessage.)
static JSBool probeWait(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    DWORD ms = (DWORD)argInt(cx, argc, argv, 0);
    bool ready = false;
    {
        // Sent messages reach the window procedure here.
        Kx4HeapReleased released(api, cx);
        DWORD start = GetTickCount();
        MSG m;
        for (;;) {
            if (PeekMessageW(&m, 0, 0, 0, PM_NOREMOVE)) {
                ready = true;
                break;
            }
            DWORD spent = GetTickCount() - start;
            if (spent >= ms) break;
            MsgWaitForMultipleObjectsEx(0, 0, ms - spent, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }
    *rval = BOOLEAN_TO_JSVAL(ready);
    return JS_TRUE;
}

// info(hWnd): styles, class, text, visibility, window and client rectangles.
static JSBool probeInfo(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    // The text and the icons are asked of the window by messages: a window
    // of another thread answers only while that thread pumps, and it may
    // need the heap to do so (its events), so the heap is released meanwhile.
    wchar_t text[1024] = {0};
    LRESULT smallIcon, bigIcon;
    {
        Kx4HeapReleased released(api, cx);
        GetWindowTextW(w, text, 1024);
        smallIcon = SendMessageW(w, WM_GETICON, ICON_SMALL, 0);
        bigIcon = SendMessageW(w, WM_GETICON, ICON_BIG, 0);
    }
    JSObject *o = api->newObject(cx, 0);
    *rval = OBJECT_TO_JSVAL(o);
    put(cx, o, "exists", IsWindow(w));
    put(cx, o, "style", (double)(uint32_t)GetWindowLongW(w, GWL_STYLE));
    put(cx, o, "exStyle", (double)(uint32_t)GetWindowLongW(w, GWL_EXSTYLE));
    put(cx, o, "visible", IsWindowVisible(w) ? 1 : 0);
    put(cx, o, "parent", (double)(intptr_t)GetParent(w));
    wchar_t cls[256] = {0};
    GetClassNameW(w, cls, 256);
    kx4DefineResult(api, cx, o, "cls", api->newString(cx, 0, cls));
    kx4DefineResult(api, cx, o, "text", api->newString(cx, 0, text));
    RECT r = {};
    GetWindowRect(w, &r);
    put(cx, o, "x", r.left);
    put(cx, o, "y", r.top);
    put(cx, o, "w", r.right - r.left);
    put(cx, o, "h", r.bottom - r.top);
    POINT p = {0, 0};
    ClientToScreen(w, &p);
    GetClientRect(w, &r);
    put(cx, o, "cx", p.x);
    put(cx, o, "cy", p.y);
    put(cx, o, "cw", r.right);
    put(cx, o, "ch", r.bottom);
    put(cx, o, "smallIcon", (double)(intptr_t)smallIcon);
    put(cx, o, "bigIcon", (double)(intptr_t)bigIcon);
    return JS_TRUE;
}

// font(hWnd): the control's font {handle, height, weight, italic, face}.
static JSBool probeFont(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    HFONT f = (HFONT)SendMessageW(w, WM_GETFONT, 0, 0);
    LOGFONTW lf = {};
    if (!f || !GetObjectW(f, sizeof lf, &lf)) return JS_TRUE;
    JSObject *o = api->newObject(cx, 0);
    *rval = OBJECT_TO_JSVAL(o);
    put(cx, o, "handle", (double)(intptr_t)f);
    put(cx, o, "height", lf.lfHeight);
    put(cx, o, "weight", lf.lfWeight);
    put(cx, o, "italic", lf.lfItalic);
    kx4DefineResult(api, cx, o, "face", api->newString(cx, 0, lf.lfFaceName));
    return JS_TRUE;
}

// objectType(handle): GetObjectType, 0 once a GDI object is deleted.
static JSBool probeObjectType(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    *rval = api->newNumber(cx, GetObjectType((HGDIOBJ)kx4ValueToHandle(api, cx, argv[0])));
    return JS_TRUE;
}

// menu(hMenu): [{id, text, separator, isDefault}] of the menu's items.
static JSBool probeMenu(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HMENU m = (HMENU)kx4ValueToHandle(api, cx, argv[0]);
    int n = GetMenuItemCount(m);
    if (n < 0) return JS_TRUE;
    UINT def = GetMenuDefaultItem(m, FALSE, 0);
    JSObject *a = api->newArray(cx, 0, 0);
    *rval = OBJECT_TO_JSVAL(a);
    for (int i = 0; i < n; i++) {
        wchar_t text[128] = {0};
        MENUITEMINFOW mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
        mi.dwTypeData = text;
        mi.cch = 127;
        GetMenuItemInfoW(m, i, TRUE, &mi);
        JSObject *o = api->newObject(cx, 0);
        put(cx, o, "id", mi.wID);
        kx4DefineResult(api, cx, o, "text", api->newString(cx, 0, text));
        put(cx, o, "separator", (mi.fType & MFT_SEPARATOR) ? 1 : 0);
        put(cx, o, "isDefault", def == mi.wID ? 1 : 0);
        jsval v = OBJECT_TO_JSVAL(o);
        api->setElement(cx, a, i, &v);
    }
    return JS_TRUE;
}

// input(kind, a, b): real input through SendInput. kind is 'move' (to
// screen point a, b), 'ldown', 'lup', 'rdown', 'rup', or 'text' (a: string).
static JSBool probeInput(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    const char *kind = api->valueToString(cx, argv[0]);
    INPUT in[64];
    UINT n = 0;
    memset(in, 0, sizeof in);
    if (!strcmp(kind, "move")) {
        int x = argInt(cx, argc, argv, 1), y = argInt(cx, argc, argv, 2);
        int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        in[0].type = INPUT_MOUSE;
        in[0].mi.dx = (x * 65536 + sw / 2) / sw;
        in[0].mi.dy = (y * 65536 + sh / 2) / sh;
        in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        n = 1;
    } else if (!strcmp(kind, "text")) {
        const jschar *t = api->valueToUCString(cx, argv[1]);
        for (; *t && n + 2 <= 64; t++) {
            in[n].type = INPUT_KEYBOARD;
            in[n].ki.wScan = *t;
            in[n].ki.dwFlags = KEYEVENTF_UNICODE;
            in[n + 1] = in[n];
            in[n + 1].ki.dwFlags |= KEYEVENTF_KEYUP;
            n += 2;
        }
    } else {
        DWORD f = !strcmp(kind, "ldown") ? MOUSEEVENTF_LEFTDOWN : !strcmp(kind, "lup") ? MOUSEEVENTF_LEFTUP
                : !strcmp(kind, "rdown") ? MOUSEEVENTF_RIGHTDOWN : !strcmp(kind, "rup") ? MOUSEEVENTF_RIGHTUP : 0;
        if (f) {
            in[0].type = INPUT_MOUSE;
            in[0].mi.dwFlags = f;
            n = 1;
        }
    }
    *rval = api->newNumber(cx, n ? SendInput(n, in, sizeof in[0]) : 0);
    return JS_TRUE;
}

// focus(hWnd): foreground to the top-level window, keyboard focus to hWnd.
static JSBool probeFocus(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    SetForegroundWindow(GetAncestor(w, GA_ROOT));
    *rval = BOOLEAN_TO_JSVAL(SetFocus(w) != 0 || GetFocus() == w);
    return JS_TRUE;
}

// showWindow(hWnd, cmd) and place(hWnd, x, y): plain window operations
// with the heap released (the window procedure runs during them).
static JSBool probeShowWindow(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    HWND w = argWindow(cx, argc, argv, 0);
    int cmd = argInt(cx, argc, argv, 1);
    Kx4HeapReleased released(api, cx);
    ShowWindow(w, cmd);
    return JS_TRUE;
}
static JSBool probePlace(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    HWND w = argWindow(cx, argc, argv, 0);
    int x = argInt(cx, argc, argv, 1), y = argInt(cx, argc, argv, 2);
    Kx4HeapReleased released(api, cx);
    SetWindowPos(w, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return JS_TRUE;
}

// capture(hWnd): the mouse captured by the window (0: released), as an
// application does while the user drags; the pointer then reports to it
// from anywhere on the screen.
static JSBool probeCapture(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    HWND w = argWindow(cx, argc, argv, 0);
    if (w)
        SetCapture(w);
    else
        ReleaseCapture();
    return JS_TRUE;
}

// foreground(): the foreground window and its process id, {hWnd, pid}.
static JSBool probeForeground(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    HWND w = GetForegroundWindow();
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    JSObject *o = api->newObject(cx, 0);
    *rval = OBJECT_TO_JSVAL(o);
    put(cx, o, "hWnd", (double)(intptr_t)w);
    put(cx, o, "pid", pid);
    return JS_TRUE;
}

// above(a, b): whether top-level window a is above b in the z-order.
static JSBool probeAbove(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND a = argWindow(cx, argc, argv, 0), b = argWindow(cx, argc, argv, 1);
    bool above = false;
    for (HWND w = GetWindow(b, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
        if (w == a) above = true;
    *rval = BOOLEAN_TO_JSVAL(above);
    return JS_TRUE;
}

// topWindow(className): the first top-level window of that class, of any
// process, or 0.
static JSBool probeTopWindow(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    *rval = kx4HandleToValue(api, cx, FindWindowW(api->valueToUCString(cx, argv[0]), 0));
    return JS_TRUE;
}

static JSBool probePostQuit(JSContext *, JSObject *, uintN, jsval *, jsval *) {
    PostQuitMessage(0);
    return JS_TRUE;
}

// ---- Modal UI, driven from a helper thread ---------------------------------

struct FindWindowRequest {
    const jschar *cls;
    HWND found;
};

static BOOL CALLBACK findOwnWindow(HWND w, LPARAM lp) {
    FindWindowRequest *r = (FindWindowRequest *)lp;
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    wchar_t cls[128] = {0};
    GetClassNameW(w, cls, 128);
    if (process != GetCurrentProcessId() || !IsWindowVisible(w) || wcscmp(cls, r->cls) != 0) return TRUE;
    r->found = w;
    return FALSE;
}

// findWindow(className): a visible top-level window of this process with
// that class ("#32768" a pop-up menu, "#32770" a dialog), or 0.
static JSBool probeFindWindow(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    FindWindowRequest r = {api->valueToUCString(cx, argv[0]), 0};
    EnumWindows(findOwnWindow, (LPARAM)&r);
    *rval = kx4HandleToValue(api, cx, r.found);
    return JS_TRUE;
}

struct FindChildRequest {
    const jschar *cls;
    int index;
    HWND found;
};

static BOOL CALLBACK findChild(HWND w, LPARAM lp) {
    FindChildRequest *r = (FindChildRequest *)lp;
    wchar_t cls[128] = {0};
    GetClassNameW(w, cls, 128);
    if (_wcsicmp(cls, r->cls) != 0 || r->index-- > 0) return TRUE;
    r->found = w;
    return FALSE;
}

// child(hWnd, id) or child(hWnd, className, index): a control of a dialog by
// its identifier, or the index-th descendant of that class.
static JSBool probeChild(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    HWND found = 0;
    if (argc > 1 && JSVAL_IS_STRING(argv[1])) {
        FindChildRequest r = {api->valueToUCString(cx, argv[1]), argInt(cx, argc, argv, 2), 0};
        EnumChildWindows(w, findChild, (LPARAM)&r);
        found = r.found;
    } else {
        found = GetDlgItem(w, argInt(cx, argc, argv, 1));
    }
    *rval = kx4HandleToValue(api, cx, found);
    return JS_TRUE;
}

// setText(hWnd, text): WM_SETTEXT with the string.
static JSBool probeSetText(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    const jschar *text = api->valueToUCString(cx, argv[1]);
    LRESULT r;
    {
        Kx4HeapReleased released(api, cx);
        r = SendMessageW(w, WM_SETTEXT, 0, (LPARAM)text);
    }
    *rval = api->newNumber(cx, (double)r);
    return JS_TRUE;
}

// ---- The tray, as the shell holds it -----------------------------------------

// trayDelete(hWnd): removes icon 1 of the window behind the module's back,
// as a restarting shell loses every icon.
static JSBool probeTrayDelete(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    NOTIFYICONDATAW nid = {};
    nid.cbSize = NOTIFYICONDATAW_V3_SIZE;
    nid.hWnd = argWindow(cx, argc, argv, 0);
    nid.uID = 1;
    BOOL ok;
    {
        Kx4HeapReleased released(api, cx);
        ok = Shell_NotifyIconW(NIM_DELETE, &nid);
    }
    *rval = BOOLEAN_TO_JSVAL(ok);
    return JS_TRUE;
}

// broadcast(name): posts the registered message `name` to every top-level
// window, as the shell does with "TaskbarCreated" when it starts.
static JSBool probeBroadcast(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    UINT msg = RegisterWindowMessageW(api->valueToUCString(cx, argv[0]));
    *rval = BOOLEAN_TO_JSVAL(msg && PostMessageW(HWND_BROADCAST, msg, 0, 0));
    return JS_TRUE;
}

// An array the window enumerations below fill, one object per window.
struct WindowList {
    JSContext *cx;
    JSObject *list;
    int n;
    void add(JSObject *o) {
        jsval v = OBJECT_TO_JSVAL(o);
        api->setElement(cx, list, n++, &v);
    }
};

static BOOL CALLBACK addTrayIcon(HWND w, LPARAM lp) {
    WindowList *l = (WindowList *)lp;
    wchar_t cls[64] = {0};
    GetClassNameW(w, cls, 64);
    if (wcscmp(cls, L"__winex11_tray_icon") != 0 || !IsWindowVisible(w)) return TRUE;
    RECT r;
    GetWindowRect(w, &r);
    JSObject *o = api->newObject(l->cx, 0);
    put(l->cx, o, "hWnd", (double)(intptr_t)w);
    put(l->cx, o, "x", (r.left + r.right) / 2);
    put(l->cx, o, "y", (r.top + r.bottom) / 2);
    l->add(o);
    return TRUE;
}

// trayIcons(): the icons the shell shows, as wine's stand-alone tray
// holds them: [{hWnd, x, y (screen centre)}], one window each.
static JSBool probeTrayIcons(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    WindowList l = {cx, api->newArray(cx, 0, 0), 0};
    *rval = OBJECT_TO_JSVAL(l.list);
    HWND tray = FindWindowW(L"__winex11_standalone_tray", 0);
    if (tray) EnumChildWindows(tray, addTrayIcon, (LPARAM)&l);
    return JS_TRUE;
}

static BOOL CALLBACK addShownTip(HWND w, LPARAM lp) {
    WindowList *l = (WindowList *)lp;
    wchar_t cls[64] = {0};
    GetClassNameW(w, cls, 64);
    if (_wcsicmp(cls, L"tooltips_class32") != 0 || !IsWindowVisible(w)) return TRUE;
    HWND tray = FindWindowW(L"__winex11_standalone_tray", 0);
    if (!tray || GetWindow(w, GW_OWNER) != tray) return TRUE;
    // Asked with WM_GETTEXT: GetWindowText reads only captions across processes.
    wchar_t text[512] = {0};
    DWORD_PTR ignored;
    SendMessageTimeoutW(w, WM_GETTEXT, 512, (LPARAM)text, SMTO_BLOCK, 2000, &ignored);
    RECT r;
    GetWindowRect(w, &r);
    JSObject *o = api->newObject(l->cx, 0);
    kx4DefineResult(api, l->cx, o, "text", api->newString(l->cx, 0, text));
    put(l->cx, o, "balloon", (GetWindowLongW(w, GWL_STYLE) & TTS_BALLOON) ? 1 : 0);
    put(l->cx, o, "w", r.right - r.left);
    l->add(o);
    return TRUE;
}

// trayTips(): the tray's tooltips and balloons on screen now:
// [{text, balloon, w}] (a balloon's title cannot be read from outside).
static JSBool probeTrayTips(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    WindowList l = {cx, api->newArray(cx, 0, 0), 0};
    *rval = OBJECT_TO_JSVAL(l.list);
    EnumWindows(addShownTip, (LPARAM)&l);
    return JS_TRUE;
}

// ---- The browser view, through its own interfaces -------------------------------

// The container of a "Web" window: its user data, whose first field is the
// control's IOleObject.
static IOleObject *controlOf(HWND w) {
    void *container = (void *)GetWindowLongPtrW(w, GWLP_USERDATA);
    return container ? *(IOleObject **)container : 0;
}

// The container's UI handler, reached as the control reaches it: from the
// client site the control was given.
static IDocHostUIHandler *uiHandlerOf(HWND w) {
    IOleObject *control = controlOf(w);
    IOleClientSite *site = 0;
    if (!control || FAILED(control->GetClientSite(&site)) || !site) return 0;
    IDocHostUIHandler *ui = 0;
    if (FAILED(site->QueryInterface(IID_IDocHostUIHandler, (void **)&ui))) ui = 0;
    site->Release();
    return ui;
}

static IDispatch *bridgeOf(HWND w) {
    IDocHostUIHandler *ui = uiHandlerOf(w);
    IDispatch *bridge = 0;
    if (ui && FAILED(ui->GetExternal(&bridge))) bridge = 0;
    if (ui) ui->Release();
    return bridge;
}

static IWebBrowser2 *webBrowserOf(HWND w) {
    IOleObject *control = controlOf(w);
    IWebBrowser2 *browser = 0;
    if (control && FAILED(control->QueryInterface(IID_IWebBrowser2, (void **)&browser))) browser = 0;
    return browser;
}

// browser(hWnd): what the window's container and control show of
// themselves: {attached, hostInfo, hostFlags, hostCbSize, contextMenu,
// translateUrl, translatedNull, external, bridgeIUnknown, bridgeIDispatch,
// sameObject, location, width, height} (HRESULTs and values); {attached: 0}
// without a container.
static JSBool probeBrowser(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    JSObject *o = api->newObject(cx, 0);
    *rval = OBJECT_TO_JSVAL(o);
    put(cx, o, "attached", controlOf(w) ? 1 : 0);
    IDocHostUIHandler *ui = uiHandlerOf(w);
    if (!ui) return JS_TRUE;
    DOCHOSTUIINFO info = {};
    info.cbSize = sizeof info;
    put(cx, o, "hostInfo", ui->GetHostInfo(&info));
    put(cx, o, "hostFlags", info.dwFlags);
    put(cx, o, "hostCbSize", info.cbSize);
    POINT pt = {1, 1};
    put(cx, o, "contextMenu", ui->ShowContextMenu(0, &pt, 0, 0));
    LPWSTR translated = (LPWSTR)1;
    put(cx, o, "translateUrl", ui->TranslateUrl(0, (LPWSTR)L"http://x/", &translated));
    put(cx, o, "translatedNull", translated == 0 ? 1 : 0);
    IDispatch *bridge = 0;
    put(cx, o, "external", ui->GetExternal(&bridge));
    if (bridge) {
        void *p = (void *)1;
        put(cx, o, "bridgeIUnknown", bridge->QueryInterface(IID_IUnknown, &p));
        void *d = 0;
        put(cx, o, "bridgeIDispatch", bridge->QueryInterface(IID_IDispatch, &d));
        put(cx, o, "sameObject", d == (void *)bridge ? 1 : 0);
    }
    ui->Release();
    IWebBrowser2 *browser = webBrowserOf(w);
    if (browser) {
        BSTR location = 0;
        browser->get_LocationURL(&location);
        kx4DefineResult(api, cx, o, "location", api->newString(cx, 0, location ? location : L""));
        SysFreeString(location);
        long width = -1, height = -1;
        browser->get_Width(&width);
        browser->get_Height(&height);
        put(cx, o, "width", width);
        put(cx, o, "height", height);
        browser->Release();
    }
    return JS_TRUE;
}

static VARIANT stringVariant(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// navigate(hWnd, url): the control itself goes elsewhere (a link or a
// redirect would); true when it accepted the request.
static JSBool probeNavigate(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    BSTR url = SysAllocString(api->valueToUCString(cx, argv[1]));
    IWebBrowser2 *browser = webBrowserOf(w);
    HRESULT hr = E_FAIL;
    if (browser) {
        Kx4HeapReleased released(api, cx);
        VARIANT v = stringVariant(url);
        hr = browser->Navigate2(&v, 0, 0, 0, 0);
        browser->Release();
    }
    SysFreeString(url);
    *rval = BOOLEAN_TO_JSVAL(SUCCEEDED(hr));
    return JS_TRUE;
}

// bridgeIds(hWnd, names...): GetIDsOfNames of the page bridge:
// {hr, ids: [...]}.
static JSBool probeBridgeIds(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    IDispatch *bridge = bridgeOf(w);
    if (!bridge || argc < 2 || argc > 9) return JS_TRUE;
    LPOLESTR names[8];
    DISPID ids[8];
    UINT n = argc - 1;
    for (UINT i = 0; i < n; i++) {
        names[i] = (LPOLESTR)api->valueToUCString(cx, argv[i + 1]);
        ids[i] = 12345;
    }
    HRESULT hr = bridge->GetIDsOfNames(IID_NULL, names, n, 0, ids);
    JSObject *o = api->newObject(cx, 0);
    *rval = OBJECT_TO_JSVAL(o);
    put(cx, o, "hr", hr);
    JSObject *a = api->newArray(cx, 0, 0);
    for (UINT i = 0; i < n; i++) {
        jsval v = api->newNumber(cx, ids[i]);
        api->setElement(cx, a, i, &v);
    }
    kx4DefineResult(api, cx, o, "ids", OBJECT_TO_JSVAL(a));
    return JS_TRUE;
}

// bridgeCall(hWnd, dispid, flags, args...): Invoke as a page's script
// engine does, the arguments in reverse order (strings as BSTR, numbers
// as VT_I4, null as a missing entry list); {hr, vt, value}. The heap is
// released, as in a message loop, so the bridge begins its own request.
static JSBool probeBridgeCall(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    DISPID id = argInt(cx, argc, argv, 1);
    WORD flags = (WORD)argInt(cx, argc, argv, 2);
    IDispatch *bridge = bridgeOf(w);
    if (!bridge || argc > 11) return JS_TRUE;
    VARIANT args[8];
    UINT n = argc > 3 ? argc - 3 : 0;
    bool noList = n == 1 && argv[3] == JSVAL_NULL;
    for (UINT i = 0; i < n; i++) {
        VARIANT *v = &args[n - 1 - i];
        VariantInit(v);
        jsval a = argv[3 + i];
        if (JSVAL_IS_STRING(a)) {
            *v = stringVariant(SysAllocString(api->valueToUCString(cx, a)));
        } else if (JSVAL_IS_NUMBER(a)) {
            v->vt = VT_I4;
            v->lVal = kx4ValueToInt32(api, cx, a);
        }
    }
    DISPPARAMS params = {noList ? 0 : args, 0, noList ? 0 : n, 0};
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_I2;  // something for the bridge to replace
    HRESULT hr;
    {
        Kx4HeapReleased released(api, cx);
        hr = bridge->Invoke(id, IID_NULL, 0, flags, &params, &result, 0, 0);
    }
    for (UINT i = 0; i < n; i++) VariantClear(&args[i]);
    JSObject *o = api->newObject(cx, 0);
    *rval = OBJECT_TO_JSVAL(o);
    put(cx, o, "hr", hr);
    put(cx, o, "vt", result.vt);
    if (result.vt == VT_BSTR)
        kx4DefineResult(api, cx, o, "value", api->newString(cx, 0, result.bstrVal ? result.bstrVal : L""));
    else if (result.vt == VT_BOOL)
        put(cx, o, "value", result.boolVal);
    VariantClear(&result);
    return JS_TRUE;
}

// bridgeLoop(hWnd, text, n): n method calls of kx4Call(text) as above,
// in one stretch with the heap released; the milliseconds they took (the
// bridge benchmark).
static JSBool probeBridgeLoop(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    HWND w = argWindow(cx, argc, argv, 0);
    BSTR text = SysAllocString(api->valueToUCString(cx, argv[1]));
    int n = argInt(cx, argc, argv, 2);
    IDispatch *bridge = bridgeOf(w);
    double ms = -1;
    if (bridge) {
        Kx4HeapReleased released(api, cx);
        VARIANT arg = stringVariant(text);
        DISPPARAMS params = {&arg, 0, 1, 0};
        LARGE_INTEGER f, t0, t1;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < n; i++) {
            VARIANT result;
            VariantInit(&result);
            bridge->Invoke(1, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, 0, 0);
            VariantClear(&result);
        }
        QueryPerformanceCounter(&t1);
        ms = (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)f.QuadPart;
    }
    SysFreeString(text);
    *rval = api->newNumber(cx, ms);
    return JS_TRUE;
}

// ole(): whether OLE is started on this thread (its apartment type, or
// -1 when COM is not initialised).
static JSBool probeOle(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    typedef HRESULT(WINAPI * GetApartmentType)(APTTYPE *, APTTYPEQUALIFIER *);
    GetApartmentType get = (GetApartmentType)(void *)GetProcAddress(GetModuleHandleW(L"ole32.dll"), "CoGetApartmentType");
    APTTYPE type;
    APTTYPEQUALIFIER q;
    *rval = api->newNumber(cx, get && SUCCEEDED(get(&type, &q)) ? (double)type : -1);
    return JS_TRUE;
}

static const JSFunctionSpec probeFunctions[] = {
    JS_FS("pixel", probePixel, 3),       JS_FS("gui", probeGui, 0),
    JS_FS("post", probePost, 4),         JS_FS("send", probeSend, 4),
    JS_FS("wait", probeWait, 1),         JS_FS("info", probeInfo, 1),
    JS_FS("font", probeFont, 1),         JS_FS("objectType", probeObjectType, 1),
    JS_FS("menu", probeMenu, 1),         JS_FS("input", probeInput, 3),
    JS_FS("focus", probeFocus, 1),       JS_FS("showWindow", probeShowWindow, 2),
    JS_FS("place", probePlace, 3),       JS_FS("postQuit", probePostQuit, 0), JS_FS("box", probeBox, 5), JS_FS("marks", probeMarks, 0), JS_FS("memory", probeMemory, 0),
    JS_FS("findWindow", probeFindWindow, 1), JS_FS("child", probeChild, 2),
    JS_FS("setText", probeSetText, 2),   JS_FS("trayDelete", probeTrayDelete, 1),
    JS_FS("broadcast", probeBroadcast, 1), JS_FS("browser", probeBrowser, 1),
    JS_FS("navigate", probeNavigate, 2), JS_FS("bridgeIds", probeBridgeIds, 2),
    JS_FS("bridgeCall", probeBridgeCall, 3), JS_FS("ole", probeOle, 0), JS_FS("bridgeLoop", probeBridgeLoop, 3),
    JS_FS("capture", probeCapture, 1),   JS_FS("prime", probePrime, 1),   JS_FS("foreground", probeForeground, 0),
    JS_FS("above", probeAbove, 2),       JS_FS("topWindow", probeTopWindow, 1), JS_FS("trayIcons", probeTrayIcons, 0), JS_FS("trayTips", probeTrayTips, 0),
    JS_FS_END,
};

KX4_MODULE_INIT {
    api = hostApi;
    kx4DefineObject(api, cx, "Probe", probeFunctions);
}
