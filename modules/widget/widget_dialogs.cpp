// Widget.popupMenu, messageBox, openFileDialog, openDirDialog and
// playSound: the modal and blocking calls. Each releases the heap while it
// waits; the modal loops dispatch this thread's messages, so events are
// evaluated meanwhile.
#include <string.h>
#include "widget.h"
#include <commdlg.h>
#include <mmsystem.h>
#include <ole2.h>
#include <shlobj.h>

namespace widget {

namespace {

const size_t PATH_UNITS = 260;

// The folder the next folder dialog opens on: kept between calls, written
// by each call that gives a `path`.
wchar_t folderDialogPath[PATH_UNITS];


int CALLBACK folderDialogStart(HWND dialog, UINT msg, LPARAM, LPARAM) {
    if (msg == BFFM_INITIALIZED) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, (LPARAM)folderDialogPath);
    return 0;
}

// The filter list in the system's format (pairs of NUL-terminated texts,
// a NUL after the last), however the script's string ends: the dialog
// reads up to two NULs in a row, and a string without a final NUL of its
// own would otherwise send it past the end. Memory of the native's call.
const wchar_t *filterList(JSContext *cx, JSObject *cmp) {
    jsval v = api->getPropertyValue(cx, cmp, "filter");
    if (v == JSVAL_VOID) return 0;
    const jschar *units = api->valueToUCString(cx, v);
    size_t length = 0;
    if (JSVAL_IS_STRING(v))
        length = api->valueStringLength(cx, v);
    else
        while (units[length]) ++length;
    wchar_t *list = (wchar_t *)api->allocMemory(cx, (length + 2) * sizeof(wchar_t));
    if (!list) return 0;
    memcpy(list, units, length * sizeof(wchar_t));
    list[length] = list[length + 1] = 0;
    return list;
}

}  // namespace

JSBool popupMenu(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    JSObject *cmp;
    if (!componentArg(cx, argc, argv, "Widget.popupMenu(<cmp>)", &cmp)) return JS_FALSE;
    HMENU menu = (HMENU)readHandle(cx, cmp, "hWnd");
    HWND owner = (HWND)readHandle(cx, cmp, "hParent");
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    Kx4HeapReleased released(api, cx);
    POINT at = {0, 0};
    GetCursorPos(&at);
    // Foreground first and WM_NULL after: otherwise a notification-area
    // menu stays open when the user clicks elsewhere.
    SetForegroundWindow(owner);
    TrackPopupMenu(menu, 0, at.x, at.y, 0, owner, 0);
    PostMessageW(owner, WM_NULL, 0, 0);
    return JS_TRUE;
}

JSBool messageBox(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    JSObject *cmp;
    if (!componentArg(cx, argc, argv, "Widget.messageBox(<cmp>)", &cmp)) return JS_FALSE;
    HWND owner = (HWND)readHandle(cx, cmp, "hParent");
    const wchar_t *title = readUText(cx, cmp, "utitle", 0);
    const wchar_t *text = readUText(cx, cmp, "utext", 0);
    const char *type = readText(cx, cmp, "type", "OK");
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    UINT boxType = MB_OK;
    if (strcmp(type, "OK_CANCEL") == 0)
        boxType = MB_OKCANCEL | MB_ICONEXCLAMATION;
    else if (strcmp(type, "YES_NO") == 0)
        boxType = MB_YESNO | MB_ICONQUESTION;
    int answer;
    {
        Kx4HeapReleased released(api, cx);
        answer = MessageBoxW(owner, text, title, boxType);
    }
    const char *word = answer == IDOK ? "OK" : answer == IDCANCEL ? "CANCEL" : answer == IDYES ? "YES"
                     : answer == IDNO ? "NO" : 0;
    if (word) *rval = api->newString(cx, word, 0);
    return JS_TRUE;
}

JSBool openFileDialog(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    JSObject *cmp;
    if (!componentArg(cx, argc, argv, "Widget.openFileDialog(<cmp>)", &cmp)) return JS_FALSE;
    HWND owner = (HWND)readHandle(cx, cmp, "hParent");
    const wchar_t *dir = readUText(cx, cmp, "dir", 0);
    const wchar_t *file = readUText(cx, cmp, "file", 0);
    const wchar_t *filter = filterList(cx, cmp);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;

    wchar_t fileName[PATH_UNITS];
    copyCut(fileName, PATH_UNITS, file);
    wchar_t currentDir[PATH_UNITS] = {0};
    if (!dir || !dir[0]) {
        DWORD n = GetCurrentDirectoryW(PATH_UNITS, currentDir);
        if (n >= PATH_UNITS) currentDir[0] = 0;  // too long for the buffer: the dialog's own choice
        dir = currentDir;
    }
    OPENFILENAMEW ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;  // the full structure on either target (88 bytes on x86)
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = fileName;
    ofn.nMaxFile = PATH_UNITS;
    ofn.lpstrInitialDir = dir;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
    BOOL chosen;
    {
        Kx4HeapReleased released(api, cx);
        // The dialog moves the process's current directory to the folder
        // the user browsed; relative paths of the script start from where
        // they started before.
        wchar_t before[PATH_UNITS];
        DWORD n = GetCurrentDirectoryW(PATH_UNITS, before);
        chosen = GetOpenFileNameW(&ofn);
        if (n && n < PATH_UNITS) SetCurrentDirectoryW(before);
    }
    if (chosen) *rval = api->newString(cx, 0, fileName);
    return JS_TRUE;
}

JSBool openDirDialog(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    JSObject *cmp;
    if (!componentArg(cx, argc, argv, "Widget.openDirDialog(<cmp>)", &cmp)) return JS_FALSE;
    HWND owner = (HWND)readHandle(cx, cmp, "hParent");
    const wchar_t *title = readUText(cx, cmp, "utitle", 0);
    const wchar_t *path = readUText(cx, cmp, "path", 0);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (path) copyCut(folderDialogPath, PATH_UNITS, path);

    wchar_t displayName[PATH_UNITS] = {0};
    BROWSEINFOW bi;
    memset(&bi, 0, sizeof bi);
    bi.hwndOwner = owner;
    bi.pszDisplayName = displayName;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    bi.lpfn = folderDialogStart;
    bi.lParam = 1;
    wchar_t chosen[PATH_UNITS] = {0};
    bool got = false;
    {
        Kx4HeapReleased released(api, cx);
        // The new-style dialog needs OLE on this thread; the item list it
        // returns is the caller's to free.
        HRESULT ole = OleInitialize(0);
        LPITEMIDLIST item = SHBrowseForFolderW(&bi);
        if (item) {
            got = SHGetPathFromIDListW(item, chosen) != FALSE;
            CoTaskMemFree(item);
        }
        if (SUCCEEDED(ole)) OleUninitialize();
    }
    if (got) *rval = api->newString(cx, 0, chosen);
    return JS_TRUE;
}

JSBool playSound(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Widget.playSound(<alias>)")) return JS_FALSE;
    const jschar *alias = api->valueToUCString(cx, argv[0]);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    Kx4HeapReleased released(api, cx);
    sndPlaySoundW(alias, SND_ASYNC);
    return JS_TRUE;
}

}  // namespace widget
