// kx4procstat <pid>: what another process holds, as one line of
// name=value pairs: kernel handles, GDI and USER objects, its windows,
// private bytes and working set. A figure the system does not give reads -1.
//
// Kernel handles are counted in the system's handle list: wine answers 0
// to GetProcessHandleCount, but keeps that list. Wine does not count GDI
// and USER objects at all; the windows, top-level, children and
// message-only, are the USER objects that can be counted from outside.
#include <windows.h>
#include <winternl.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

// The extended handle list (class 64), in the layout Windows documents.
struct HandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG access;
    USHORT backTrace;
    USHORT type;
    ULONG attributes;
    ULONG reserved;
};
struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};
typedef NTSTATUS(NTAPI *QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);
static const ULONG SystemExtendedHandleInformation = 64;
static const NTSTATUS InfoLengthMismatch = (NTSTATUS)0xC0000004L;

static long long kernelHandles(DWORD pid) {
    QuerySystemInformation query =
        (QuerySystemInformation)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    if (!query) return -1;
    ULONG size = 1 << 20, needed = 0;
    void *buffer = malloc(size);
    NTSTATUS status;
    while (buffer && (status = query(SystemExtendedHandleInformation, buffer, size, &needed)) == InfoLengthMismatch) {
        size *= 2;
        void *bigger = realloc(buffer, size);
        if (!bigger) break;
        buffer = bigger;
    }
    long long count = -1;
    if (buffer && status == 0) {
        HandleList *list = (HandleList *)buffer;
        count = 0;
        for (ULONG_PTR i = 0; i < list->count; i++)
            if (list->entries[i].processId == pid) count++;
    }
    free(buffer);
    return count;
}

// GetGuiResources answers 0 with an error where it does not count (wine).
static long long guiObjects(HANDLE process, DWORD which) {
    SetLastError(0);
    DWORD n = GetGuiResources(process, which);
    return n || !GetLastError() ? (long long)n : -1;
}

struct WindowCount {
    DWORD pid;
    long long count;
};

static BOOL CALLBACK countWindow(HWND window, LPARAM param) {
    WindowCount *c = (WindowCount *)param;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == c->pid) c->count++;
    EnumChildWindows(window, countWindow, param);
    return TRUE;
}

static long long windows(DWORD pid) {
    WindowCount c = {pid, 0};
    EnumWindows(countWindow, (LPARAM)&c);
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
         w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr))
        countWindow(w, (LPARAM)&c);
    return c.count;
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        fputs("usage: kx4procstat <pid>\n", stderr);
        return 2;
    }
    DWORD pid = wcstoul(argv[1], nullptr, 10);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) {
        fprintf(stderr, "kx4procstat: cannot open process %lu (error %lu)\n", pid, GetLastError());
        return 1;
    }
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    BOOL haveMemory = GetProcessMemoryInfo(process, &memory, sizeof memory);
    // PagefileUsage is the commit charge, which Windows also reports as the
    // private bytes (wine fills only this one of the two).
    printf("handles=%lld gdi=%lld user=%lld windows=%lld private=%lld workingset=%lld\n", kernelHandles(pid),
           guiObjects(process, GR_GDIOBJECTS), guiObjects(process, GR_USEROBJECTS), windows(pid),
           haveMemory ? (long long)memory.PagefileUsage : -1LL, haveMemory ? (long long)memory.WorkingSetSize : -1LL);
    CloseHandle(process);
    return 0;
}
