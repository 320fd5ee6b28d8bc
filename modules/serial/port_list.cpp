/* Serial.list(): the serial ports the system knows, so that a script need
 * not guess COM names.
 *
 *   [{name: 'COM1', friendlyName: 'Communications Port (COM1)', hardwareId: 'ACPI\\PNP0501'},
 *    {name: 'COM3'}, ...]
 *
 * The ports are those of the registry's serial map
 * (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one value per port, the port's name
 * as its data), which every serial driver fills while its port exists.
 * Friendly names and hardware ids come from the Ports device class, whose
 * devices name their port in the "PortName" value of their device key; a
 * port without such a device has its name only. SetupAPI is loaded on the
 * first call: most programs never list ports. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <setupapi.h>

#include "serial.h"

namespace serial {

namespace {

struct Port {
    wchar_t *name;
    wchar_t *friendlyName;  // null when the system has none
    wchar_t *hardwareId;    // the first of the device's ids, or null
};

struct PortList {
    Port *ports;
    size_t count, capacity;
    bool failed;  // out of memory: the list is incomplete
};

void freeList(PortList *list) {
    for (size_t i = 0; i < list->count; i++) {
        free(list->ports[i].name);
        free(list->ports[i].friendlyName);
        free(list->ports[i].hardwareId);
    }
    free(list->ports);
}

Port *findPort(PortList *list, const wchar_t *name) {
    for (size_t i = 0; i < list->count; i++)
        if (!lstrcmpiW(list->ports[i].name, name)) return &list->ports[i];
    return nullptr;
}

void addPort(PortList *list, const wchar_t *name) {
    if (!name[0] || findPort(list, name)) return;  // two map entries for one port: listed once
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 8;
        Port *grown = static_cast<Port *>(realloc(list->ports, capacity * sizeof(Port)));
        if (!grown) {
            list->failed = true;
            return;
        }
        list->ports = grown;
        list->capacity = capacity;
    }
    Port *p = &list->ports[list->count];
    p->name = _wcsdup(name);
    p->friendlyName = p->hardwareId = nullptr;
    if (!p->name) {
        list->failed = true;
        return;
    }
    list->count++;
}

// The names of the serial map. Values that are not text are not ports.
void readSerialMap(PortList *list) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)) return;
    DWORD valueNameMax = 0, dataMax = 0;
    if (!RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueNameMax, &dataMax,
                          nullptr, nullptr)) {
        DWORD nameUnits = valueNameMax + 1;
        wchar_t *valueName = static_cast<wchar_t *>(malloc(nameUnits * sizeof(wchar_t)));
        // Room for a terminator the data may lack.
        BYTE *data = static_cast<BYTE *>(malloc(dataMax + 2 * sizeof(wchar_t)));
        if (!valueName || !data) list->failed = true;
        for (DWORD i = 0; valueName && data; i++) {
            DWORD nameLength = nameUnits, size = dataMax, type;
            LONG r = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &size);
            if (r == ERROR_NO_MORE_ITEMS) break;
            // A value added since the size query is passed over.
            if (r != ERROR_SUCCESS || type != REG_SZ) continue;
            memset(data + size, 0, 2 * sizeof(wchar_t));
            addPort(list, reinterpret_cast<wchar_t *>(data));
        }
        free(valueName);
        free(data);
    }
    RegCloseKey(key);
}

// SetupAPI, loaded on first use; null members when it cannot be loaded.
struct SetupApi {
    decltype(&SetupDiGetClassDevsW) getClassDevs;
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo;
    decltype(&SetupDiOpenDevRegKey) openDevRegKey;
    decltype(&SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty;
    decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList;
};

template <typename F>
void loadFunction(HMODULE module, const char *name, F *slot) {
    *slot = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

SetupApi setupFunctions;

BOOL CALLBACK loadSetupApi(PINIT_ONCE, PVOID, PVOID *) {
    HMODULE module = LoadLibraryW(L"setupapi.dll");
    if (!module) return TRUE;
    loadFunction(module, "SetupDiGetClassDevsW", &setupFunctions.getClassDevs);
    loadFunction(module, "SetupDiEnumDeviceInfo", &setupFunctions.enumDeviceInfo);
    loadFunction(module, "SetupDiOpenDevRegKey", &setupFunctions.openDevRegKey);
    loadFunction(module, "SetupDiGetDeviceRegistryPropertyW", &setupFunctions.getDeviceRegistryProperty);
    loadFunction(module, "SetupDiDestroyDeviceInfoList", &setupFunctions.destroyDeviceInfoList);
    return TRUE;
}

const SetupApi *setupApi() {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&once, loadSetupApi, nullptr, nullptr);
    const SetupApi &f = setupFunctions;
    bool complete = f.getClassDevs && f.enumDeviceInfo && f.openDevRegKey && f.getDeviceRegistryProperty &&
                    f.destroyDeviceInfoList;
    return complete ? &f : nullptr;
}

// A text property of a device (for a list of texts, the first), or null.
wchar_t *deviceText(const SetupApi *s, HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property) {
    DWORD type, size = 0;
    s->getDeviceRegistryProperty(set, device, property, &type, nullptr, 0, &size);
    if (!size) return nullptr;
    // Room for the terminators the data may lack.
    BYTE *data = static_cast<BYTE *>(calloc(1, size + 2 * sizeof(wchar_t)));
    if (data && (!s->getDeviceRegistryProperty(set, device, property, &type, data, size, nullptr) ||
                 (type != REG_SZ && type != REG_MULTI_SZ) || !reinterpret_cast<wchar_t *>(data)[0])) {
        free(data);
        data = nullptr;
    }
    return reinterpret_cast<wchar_t *>(data);
}

// The port a device of the Ports class stands for ("PortName"), into name.
bool devicePortName(const SetupApi *s, HDEVINFO set, SP_DEVINFO_DATA *device, wchar_t *name, DWORD units) {
    HKEY key = s->openDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return false;
    DWORD type, size = (units - 1) * sizeof(wchar_t);
    bool ok = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size) ==
                  ERROR_SUCCESS &&
              type == REG_SZ;
    RegCloseKey(key);
    name[ok ? size / sizeof(wchar_t) : 0] = 0;
    return ok && name[0];
}

// The Ports setup class (GUID_DEVCLASS_PORTS).
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

void describePorts(PortList *list) {
    const SetupApi *s = list->count ? setupApi() : nullptr;
    if (!s) return;
    HDEVINFO set = s->getClassDevs(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD i = 0; s->enumDeviceInfo(set, i, &device); i++) {
        wchar_t name[256];
        if (!devicePortName(s, set, &device, name, sizeof name / sizeof name[0])) continue;
        // Printer ports are in the class too, and are not in the serial map.
        Port *p = findPort(list, name);
        if (!p || p->friendlyName || p->hardwareId) continue;
        p->friendlyName = deviceText(s, set, &device, SPDRP_FRIENDLYNAME);
        p->hardwareId = deviceText(s, set, &device, SPDRP_HARDWAREID);
    }
    s->destroyDeviceInfoList(set);
}

// COM<n> by n, before every other name, which go by name.
int portNumber(const wchar_t *name) {
    if (_wcsnicmp(name, L"COM", 3) || !name[3]) return -1;
    long n = 0;
    for (const wchar_t *c = name + 3; *c; c++) {
        if (*c < L'0' || *c > L'9' || n > 100000000) return -1;
        n = n * 10 + (*c - L'0');
    }
    return static_cast<int>(n);
}

int comparePorts(const void *a, const void *b) {
    const wchar_t *x = static_cast<const Port *>(a)->name, *y = static_cast<const Port *>(b)->name;
    int nx = portNumber(x), ny = portNumber(y);
    if (nx != ny) {
        if (nx < 0) return 1;
        if (ny < 0) return -1;
        return nx < ny ? -1 : 1;
    }
    return lstrcmpiW(x, y);
}

JSObject *portObject(JSContext *cx, const Port &p) {
    JSObject *o = api->newObject(cx, nullptr);
    if (!o) return nullptr;
    kx4DefineResult(api, cx, o, "name", api->newString(cx, nullptr, p.name));
    if (p.friendlyName) kx4DefineResult(api, cx, o, "friendlyName", api->newString(cx, nullptr, p.friendlyName));
    if (p.hardwareId) kx4DefineResult(api, cx, o, "hardwareId", api->newString(cx, nullptr, p.hardwareId));
    return o;
}

}  // namespace

JSBool list(JSContext *cx, JSObject *, uintN, jsval *, jsval *rval) {
    PortList ports = {};
    {
        // The registry and the device manager may keep it waiting.
        Kx4HeapReleased released(api, cx);
        readSerialMap(&ports);
        describePorts(&ports);
        if (ports.count > 1) qsort(ports.ports, ports.count, sizeof(Port), comparePorts);
    }
    if (ports.failed) {
        freeList(&ports);
        api->reportError(cx, "Serial.list: out of memory");
        return JS_FALSE;
    }
    JSObject *array = api->newArray(cx, 0, nullptr);
    for (size_t i = 0; array && i < ports.count; i++) {
        JSObject *o = portObject(cx, ports.ports[i]);
        if (!o) {
            array = nullptr;
            break;
        }
        jsval v = OBJECT_TO_JSVAL(o);
        api->setElement(cx, array, static_cast<int32_t>(i), &v);
    }
    freeList(&ports);
    if (!array || kx4ErrorPending(api, cx)) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(array);
    return JS_TRUE;
}

}  // namespace serial
