// kx4trayprobe: the notification area as a user sees it, under wine's
// stand-alone tray (the tray window of a desktop without a system tray).
//
//   kx4trayprobe icons                 "icon <x> <y>" for each icon shown (screen centres)
//   kx4trayprobe tip <x> <y>           rests the pointer on the icon: "tip <text>" once its tip shows
//   kx4trayprobe balloon <text> <s>    "balloon <text>" once a balloon holding <text> shows, within <s> seconds
//   kx4trayprobe choose <x> <y> <n>    right click on the icon; once its menu shows, the n-th item
//                                      (separators skipped) chosen with the keyboard
//   kx4trayprobe power <pid> <type>    WM_POWERBROADCAST with that event type to the top-level
//                                      windows of process <pid>, as Windows sends it (nothing
//                                      under wine suspends or changes power): "sent <n>"
//
// Exit code 0 when it saw what it waited for, 1 when not, 2 for a bad
// command line.
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static HWND trayWindow() {
    return FindWindowW(L"__winex11_standalone_tray", nullptr);
}

static BOOL CALLBACK printIcon(HWND w, LPARAM) {
    wchar_t cls[64] = {0};
    GetClassNameW(w, cls, 64);
    if (wcscmp(cls, L"__winex11_tray_icon") || !IsWindowVisible(w)) return TRUE;
    RECT r;
    GetWindowRect(w, &r);
    printf("icon %ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return TRUE;
}

struct TipSearch {
    bool balloon;
    const wchar_t *containing;
    wchar_t text[512];
    bool found;
};

// A visible tooltip of the tray, a balloon or a tip, holding the text.
static BOOL CALLBACK findTip(HWND w, LPARAM lp) {
    TipSearch *s = (TipSearch *)lp;
    wchar_t cls[64] = {0};
    GetClassNameW(w, cls, 64);
    if (_wcsicmp(cls, TOOLTIPS_CLASSW) || !IsWindowVisible(w) || GetWindow(w, GW_OWNER) != trayWindow()) return TRUE;
    if (!!(GetWindowLongW(w, GWL_STYLE) & TTS_BALLOON) != s->balloon) return TRUE;
    wchar_t text[512] = {0};
    DWORD_PTR ignored;
    // WM_GETTEXT: GetWindowText reads only captions across processes.
    SendMessageTimeoutW(w, WM_GETTEXT, 512, (LPARAM)text, SMTO_BLOCK, 2000, &ignored);
    if (s->containing && !wcsstr(text, s->containing)) return TRUE;
    wcscpy(s->text, text);
    s->found = true;
    return FALSE;
}

static bool waitForTip(TipSearch *s, DWORD ms) {
    for (DWORD waited = 0; waited <= ms; waited += 100) {
        s->found = false;
        EnumWindows(findTip, (LPARAM)s);
        if (s->found) return true;
        Sleep(100);
    }
    return false;
}

static void send(INPUT *in, UINT n) {
    SendInput(n, in, sizeof *in);
    Sleep(50);
}

static void mouseTo(int x, int y) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = (x * 65536 + GetSystemMetrics(SM_CXSCREEN) / 2) / GetSystemMetrics(SM_CXSCREEN);
    in.mi.dy = (y * 65536 + GetSystemMetrics(SM_CYSCREEN) / 2) / GetSystemMetrics(SM_CYSCREEN);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    send(&in, 1);
}

static void mouseButton(DWORD flags) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    send(&in, 1);
}

static void key(WORD vk) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    send(in, 2);
}

static void printUtf8(const char *label, const wchar_t *text) {
    char bytes[2048];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    printf("%s %s\n", label, bytes);
}

static HWND visibleMenu() {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu) ? menu : nullptr;
}

struct PowerBroadcast {
    DWORD pid;
    WPARAM type;
    int sent;
};

static BOOL CALLBACK sendPower(HWND w, LPARAM lp) {
    PowerBroadcast *b = (PowerBroadcast *)lp;
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner != b->pid) return TRUE;
    DWORD_PTR ignored;
    if (SendMessageTimeoutW(w, WM_POWERBROADCAST, b->type, 0, SMTO_BLOCK, 5000, &ignored)) b->sent++;
    return TRUE;
}

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && !wcscmp(argv[1], L"icons")) {
        if (HWND tray = trayWindow()) EnumChildWindows(tray, printIcon, 0);
        return 0;
    }
    if (argc == 4 && !wcscmp(argv[1], L"tip")) {
        int x = _wtoi(argv[2]), y = _wtoi(argv[3]);
        mouseTo(x, y - 200);
        mouseTo(x, y);
        TipSearch s = {false, nullptr, {0}, false};
        bool found = waitForTip(&s, 5000);
        mouseTo(x, y - 200);
        if (found) printUtf8("tip", s.text);
        return found ? 0 : 1;
    }
    if (argc == 4 && !wcscmp(argv[1], L"balloon")) {
        TipSearch s = {true, argv[2], {0}, false};
        bool found = waitForTip(&s, (DWORD)_wtoi(argv[3]) * 1000);
        if (found) printUtf8("balloon", s.text);
        return found ? 0 : 1;
    }
    if (argc == 5 && !wcscmp(argv[1], L"choose")) {
        int x = _wtoi(argv[2]), y = _wtoi(argv[3]), n = _wtoi(argv[4]);
        mouseTo(x, y);
        mouseButton(MOUSEEVENTF_RIGHTDOWN);
        mouseButton(MOUSEEVENTF_RIGHTUP);
        HWND menu = nullptr;
        for (int waited = 0; !menu && waited < 5000; waited += 100) {
            Sleep(100);
            menu = visibleMenu();
        }
        if (!menu) {
            puts("no menu");
            return 1;
        }
        puts("menu shown");
        // No item is selected when the menu opens: each Down moves to the
        // next item, over separators.
        for (int i = 0; i < n; i++) key(VK_DOWN);
        key(VK_RETURN);
        for (int waited = 0; visibleMenu() && waited < 3000; waited += 100) Sleep(100);
        bool closed = !visibleMenu();
        puts(closed ? "item chosen" : "the menu stayed open");
        return closed ? 0 : 1;
    }
    if (argc == 4 && !wcscmp(argv[1], L"power")) {
        PowerBroadcast b = {(DWORD)_wtoi(argv[2]), (WPARAM)_wtoi(argv[3]), 0};
        EnumWindows(sendPower, (LPARAM)&b);
        printf("sent %d\n", b.sent);
        return b.sent ? 0 : 1;
    }
    fputs("usage: kx4trayprobe icons | tip <x> <y> | balloon <text> <seconds> | choose <x> <y> <n> | power <pid> <type>\n",
          stderr);
    return 2;
}
