// Power events for an agent with windows. Windows broadcasts them to every
// top-level window as WM_POWERBROADCAST; the script hears each once, through
// System.control, the hook a service hears them through too (with the same
// names: kx4_power.h). kx4.exe has no window of its own to receive them.
#include "kx4_power.h"
#include "widget.h"

namespace widget {

namespace {

// The window that passes the broadcasts on: the first top-level window of
// the event thread to receive one, until it is destroyed.
HWND receiver;

// A service hears power events from the service manager; windows it makes
// must not tell it a second time. Services run in session 0 (from Windows
// Vista on, no user program does) or, when they do not interact with the
// desktop, on a window station of their own rather than the user's
// "WinSta0".
bool inServiceSession() {
    DWORD session = 1;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0) return true;
    wchar_t name[64] = {0};
    HWINSTA station = GetProcessWindowStation();
    return station && GetUserObjectInformationW(station, UOI_NAME, name, sizeof name - sizeof name[0], nullptr) &&
           lstrcmpiW(name, L"WinSta0") != 0;
}

}  // namespace

LRESULT powerBroadcast(JSContext *cx, HWND hWnd, WPARAM eventType) {
    static const bool service = inServiceSession();
    if (!service && !(GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD)) {
        if (!receiver || !IsWindow(receiver)) receiver = hWnd;
        if (hWnd == receiver) {
            char statement[256];
            kx4PowerControlStatement(statement, sizeof statement, static_cast<unsigned long>(eventType));
            // The script's answer is not asked for: errors go to the
            // reporter, and the event counts as handled either way.
            jsval ignored;
            api->beginRequest(cx);
            api->evaluateScript(cx, "System", statement, &ignored);
            api->endRequest(cx);
        }
    }
    // Grants a suspend query (sent by older Windows), as default processing does.
    return TRUE;
}

}  // namespace widget
