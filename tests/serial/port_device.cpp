/* kx4portdevice.exe: devices of the Ports class for the Serial.list tests,
 * made through SetupAPI as a driver's installation would make them. Wine
 * maps a prefix's COM ports into the serial map but makes no devices for
 * them, so without these no port would have a friendly name there.
 *
 *   kx4portdevice add <port> <friendly name or -> <hardware id or ->
 *   kx4portdevice remove     removes every device this program made
 *
 * Exit code 0, 1 when SetupAPI refused, 2 for a usage error. */
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <setupapi.h>

// GUID_DEVCLASS_PORTS
static const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// Every device made here carries it in its description, so that remove
// finds them whatever their hardware id.
static const wchar_t kMark[] = L"kx4 test port";

static int fail(const char *what) {
    fprintf(stderr, "kx4portdevice: %s failed (%lu)\n", what, GetLastError());
    return 1;
}

static bool setText(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property, const wchar_t *text, bool multi) {
    size_t units = wcslen(text) + (multi ? 2 : 1);
    wchar_t buffer[512] = {0};
    if (units > 512) return false;
    memcpy(buffer, text, wcslen(text) * sizeof(wchar_t));
    return SetupDiSetDeviceRegistryPropertyW(set, device, property, reinterpret_cast<BYTE *>(buffer),
                                             static_cast<DWORD>(units * sizeof(wchar_t)));
}

static int add(const wchar_t *port, const wchar_t *friendly, const wchar_t *hardwareId) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
    if (set == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device = {sizeof device};
    int rc = 0;
    if (!SetupDiCreateDeviceInfoW(set, L"Ports", &kPortsClass, kMark, nullptr, DICD_GENERATE_ID, &device)) {
        rc = fail("SetupDiCreateDeviceInfo");
    } else if ((wcscmp(hardwareId, L"-") && !setText(set, &device, SPDRP_HARDWAREID, hardwareId, true)) ||
               (wcscmp(friendly, L"-") && !setText(set, &device, SPDRP_FRIENDLYNAME, friendly, false))) {
        rc = fail("SetupDiSetDeviceRegistryProperty");
    } else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
        rc = fail("SetupDiRegisterDeviceInfo");
    } else {
        HKEY key = SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE) {
            rc = fail("SetupDiCreateDevRegKey");
        } else {
            if (RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE *>(port),
                               static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t))))
                rc = fail("writing PortName");
            RegCloseKey(key);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return rc;
}

// The first device made here, into a new set; false when none is left.
static bool findMarked(HDEVINFO *set, SP_DEVINFO_DATA *device) {
    *set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, 0);
    if (*set == INVALID_HANDLE_VALUE) return false;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(*set, i, device); i++) {
        wchar_t description[64] = {0};
        DWORD type;
        if (SetupDiGetDeviceRegistryPropertyW(*set, device, SPDRP_DEVICEDESC, &type,
                                              reinterpret_cast<BYTE *>(description), sizeof description - 2,
                                              nullptr) &&
            !wcscmp(description, kMark))
            return true;
    }
    SetupDiDestroyDeviceInfoList(*set);
    return false;
}

// One at a time, each from a fresh set: a removal may change the set's order.
static int removeAll() {
    HDEVINFO set;
    SP_DEVINFO_DATA device = {sizeof device};
    for (int n = 0; findMarked(&set, &device); n++) {
        bool removed = SetupDiRemoveDevice(set, &device);
        SetupDiDestroyDeviceInfoList(set);
        if (!removed || n > 1000) return fail("SetupDiRemoveDevice");
    }
    return 0;
}

int wmain(int argc, wchar_t **argv) {
    if (argc == 5 && !wcscmp(argv[1], L"add")) return add(argv[2], argv[3], argv[4]);
    if (argc == 2 && !wcscmp(argv[1], L"remove")) return removeAll();
    fprintf(stderr, "usage: kx4portdevice add <port> <friendly name|-> <hardware id|-> | remove\n");
    return 2;
}
