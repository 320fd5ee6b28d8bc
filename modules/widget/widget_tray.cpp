// Widget.setSystray, and the tray icon's return after the shell restarts.
#include <stdlib.h>
#include <string.h>
#include "widget.h"
#include <shellapi.h>

namespace widget {

namespace {

// The last record a window set, for the re-add when the taskbar is made
// anew ("TaskbarCreated"). One allocation per window, updated in place and
// freed with the window; "delete" empties it.
const wchar_t TRAY_RECORD[] = L"kx4.trayRecord";

UINT taskbarCreated;



// Only this module's windows keep a record: they alone free it when they go.
void rememberTrayRecord(HWND hWnd, const NOTIFYICONDATAW *nid) {
    if (!isModuleWindow(hWnd)) return;
    NOTIFYICONDATAW *record = (NOTIFYICONDATAW *)GetPropW(hWnd, TRAY_RECORD);
    if (!record) {
        if (!nid) return;
        record = (NOTIFYICONDATAW *)calloc(1, sizeof *record);
        if (!record) return;
        if (!SetPropW(hWnd, TRAY_RECORD, record)) {
            free(record);
            return;
        }
        // An agent running with administrator rights would not get the
        // shell's broadcast otherwise (messages from less privileged
        // processes are filtered).
        ChangeWindowMessageFilterEx(hWnd, taskbarCreated, MSGFLT_ALLOW, 0);
    }
    if (nid) {
        *record = *nid;
        // The icon comes back; its balloon was news once and is not repeated.
        record->uFlags &= ~NIF_INFO;
        record->szInfo[0] = record->szInfoTitle[0] = 0;
    } else {
        record->cbSize = 0;
    }
}

}  // namespace

void registerTaskbarCreated() {
    if (!taskbarCreated) taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
}

void trayWindowMessage(HWND hWnd, UINT msg) {
    if (msg == WM_NCDESTROY) {
        free(RemovePropW(hWnd, TRAY_RECORD));
    } else if (msg == taskbarCreated && msg) {
        NOTIFYICONDATAW *record = (NOTIFYICONDATAW *)GetPropW(hWnd, TRAY_RECORD);
        if (record && record->cbSize) Shell_NotifyIconW(NIM_ADD, record);
    }
}

JSBool setSystray(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    JSObject *cmp;
    if (!componentArg(cx, argc, argv, "Widget.setSystray(<cmp>)", &cmp)) return JS_FALSE;
    HWND hWnd = (HWND)readHandle(cx, cmp, "hWnd");
    const wchar_t *tip = readUText(cx, cmp, "utext", 0);
    const wchar_t *balloon = readUText(cx, cmp, "msgUText", 0);
    const wchar_t *balloonTitle = readUText(cx, cmp, "msgUTitle", 0);
    int32_t timeout = readInt(cx, cmp, "msgTimeout", 0);
    HICON icon = (HICON)readHandle(cx, cmp, "hIcon");
    const char *command = readText(cx, cmp, "command", "add");
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (!icon || !hWnd) return JS_TRUE;

    DWORD action;
    if (strcmp(command, "add") == 0)
        action = NIM_ADD;
    else if (strcmp(command, "modify") == 0)
        action = NIM_MODIFY;
    else if (strcmp(command, "delete") == 0)
        action = NIM_DELETE;
    else
        return JS_TRUE;

    // The record without guidItem and hBalloonIcon, the same layout on both
    // targets (936 bytes on x86).
    NOTIFYICONDATAW nid;
    memset(&nid, 0, sizeof nid);
    nid.cbSize = NOTIFYICONDATAW_V3_SIZE;
    nid.hWnd = hWnd;
    nid.uID = 1;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = TRAY_CALLBACK;
    nid.hIcon = icon;
    copyCut(nid.szTip, 128, tip);
    if (balloon) {
        nid.uFlags |= NIF_INFO;
        copyCut(nid.szInfo, 256, balloon);
        nid.uTimeout = (UINT)timeout;
        copyCut(nid.szInfoTitle, 64, balloonTitle);
        nid.dwInfoFlags = NIIF_USER;
    }
    {
        // The shell is another process, and it may be slow to answer.
        Kx4HeapReleased released(api, cx);
        Shell_NotifyIconW(action, &nid);
    }
    rememberTrayRecord(hWnd, action == NIM_DELETE ? 0 : &nid);
    if (action == NIM_ADD) writeValue(cx, cmp, "command", api->newString(cx, "modify", 0), JSPROP_ENUMERATE);
    return JS_TRUE;
}

}  // namespace widget
