/* kx4.exe: runs the application packaged with the executable, through the
 * start-up script. */
#include <windows.h>

#include "bootstrap.h"
#include "engine.h"
#include "startup.h"

static bool g_failed = false;

// The start-up script reports an exception that leaves the application and
// ends the process with code 1 itself; an exception that escapes even its
// report (a thrown null has no toSource) is printed by the error reporter,
// and the process ends with code 1 too.
static void runBootstrap(JSContext *cx) {
    jsval ignored;
    const char *script = kx4::startedByPerson() ? kBootstrapAttended : kBootstrapUnattended;
    if (!kx4::hostApi()->evaluateScript(cx, kBootstrapFileName, script, &ignored)) g_failed = true;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int code = kx4::runHost(runBootstrap);
    return g_failed ? 1 : code;
}
