/* The port listing of the Serial benchmark in plain C, as the baseline:
 * what Serial.list() does without the engine. The serial map's names,
 * friendly names and hardware ids of the Ports class's devices matched by
 * their PortName, sorted by port number, n times.
 *
 *   kx4bench_serial_list_baseline.exe <n>
 *
 * Prints the ports once, the first call's time, then median, mean, minimum
 * and 90th percentile of the other calls in microseconds, and the growth of
 * the private bytes over as many calls again. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>
#include <setupapi.h>

static const GUID portsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

typedef struct {
    wchar_t name[256], friendly[256], hardwareId[256];
} Port;

static Port ports[256];
static int portCount;

static double ticksPerUs;

static double nowUs(void) {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / ticksPerUs;
}

static int portNumber(const wchar_t *name) {
    if (_wcsnicmp(name, L"COM", 3) || !name[3]) return -1;
    for (const wchar_t *c = name + 3; *c; c++)
        if (*c < L'0' || *c > L'9') return -1;
    return _wtoi(name + 3);
}

static int comparePorts(const void *a, const void *b) {
    const wchar_t *x = ((const Port *)a)->name, *y = ((const Port *)b)->name;
    int nx = portNumber(x), ny = portNumber(y);
    if (nx != ny) return nx < 0 ? 1 : ny < 0 ? -1 : nx < ny ? -1 : 1;
    return lstrcmpiW(x, y);
}

static Port *findPort(const wchar_t *name) {
    for (int i = 0; i < portCount; i++)
        if (!lstrcmpiW(ports[i].name, name)) return &ports[i];
    return NULL;
}

static void listPorts(void) {
    portCount = 0;
    HKEY key;
    if (!RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)) {
        for (DWORD i = 0; portCount < 256; i++) {
            wchar_t valueName[256], data[256];
            DWORD nameLength = 256, size = sizeof data - sizeof(wchar_t), type;
            LONG r = RegEnumValueW(key, i, valueName, &nameLength, NULL, &type, (BYTE *)data, &size);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r || type != REG_SZ) continue;
            data[size / sizeof(wchar_t)] = 0;
            if (!data[0] || findPort(data)) continue;
            Port *p = &ports[portCount++];
            wcscpy(p->name, data);
            p->friendly[0] = p->hardwareId[0] = 0;
        }
        RegCloseKey(key);
    }
    HDEVINFO set = SetupDiGetClassDevsW(&portsClass, NULL, NULL, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device;
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); i++) {
            HKEY dk = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
            if (dk == INVALID_HANDLE_VALUE) continue;
            wchar_t name[256];
            DWORD type, size = sizeof name - sizeof(wchar_t);
            LONG r = RegQueryValueExW(dk, L"PortName", NULL, &type, (BYTE *)name, &size);
            RegCloseKey(dk);
            if (r || type != REG_SZ) continue;
            name[size / sizeof(wchar_t)] = 0;
            Port *p = findPort(name);
            if (!p || p->friendly[0] || p->hardwareId[0]) continue;
            SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, (BYTE *)p->friendly,
                                              sizeof p->friendly - 2 * sizeof(wchar_t), NULL);
            SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, (BYTE *)p->hardwareId,
                                              sizeof p->hardwareId - 2 * sizeof(wchar_t), NULL);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    qsort(ports, portCount, sizeof(Port), comparePorts);
}

static int byValue(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* Private bytes: wine reports the process's anonymous memory as PagefileUsage. */
static double privateKb(void) {
    PROCESS_MEMORY_COUNTERS m = {sizeof m};
    GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
    return m.PagefileUsage / 1024.0;
}

int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 0;
    if (n < 2) {
        fprintf(stderr, "usage: kx4bench_serial_list_baseline <n>\n");
        return 2;
    }
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    ticksPerUs = (double)f.QuadPart / 1e6;
    double t0 = nowUs();
    listPorts();
    double first = nowUs() - t0;
    for (int i = 0; i < portCount; i++)
        printf("C   %ls%s%ls%s%ls\n", ports[i].name, ports[i].friendly[0] ? " | " : "", ports[i].friendly,
               ports[i].hardwareId[0] ? " | " : "", ports[i].hardwareId);
    double *us = malloc(n * sizeof *us);
    for (int i = 0; i < n; i++) {
        double s = nowUs();
        listPorts();
        us[i] = nowUs() - s;
    }
    double kb0 = privateKb();
    for (int i = 0; i < n; i++) listPorts();
    double kb1 = privateKb();
    double sum = 0;
    for (int i = 0; i < n; i++) sum += us[i];
    qsort(us, n, sizeof *us, byValue);
    printf("C   first call %.0f us; %d calls: median %.0f us, mean %.0f us, min %.0f us, p90 %.0f us; "
           "private bytes %+.0f KiB over %d more\n",
           first, n, us[n / 2], sum / n, us[0], us[n * 9 / 10], kb1 - kb0, n);
    return 0;
}
