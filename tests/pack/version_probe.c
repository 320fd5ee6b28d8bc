/* Reads an executable's version resource and icon group 1 through the
 * system's own functions (version.dll, user32), as Explorer would:
 *
 *   version_probe.exe FILE
 *
 * prints "fixed <file version> <product version>", one "<Name>=<value>"
 * line per version string (UTF-8), and for the sizes 16, 32, 48 and 256
 * "icon <size>: <width>x<height>" of the image the system picks from
 * group 1. Exit code 1 when the file has no version resource or no icon
 * group 1. */
#include <windows.h>
#include <stdio.h>

static void printUtf8(const wchar_t *text) {
    char buf[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, NULL, NULL);
    if (n > 0) fwrite(buf, 1, (size_t)n - 1, stdout);
}

static int printVersion(const wchar_t *file) {
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (!size) return 0;
    void *info = malloc(size);
    if (!info || !GetFileVersionInfoW(file, 0, size, info)) return 0;
    VS_FIXEDFILEINFO *fixed;
    UINT len;
    if (VerQueryValueW(info, L"\\", (void **)&fixed, &len) && len >= sizeof *fixed)
        printf("fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
               LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
               LOWORD(fixed->dwProductVersionLS));
    struct { WORD lang, codepage; } *translation;
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void **)&translation, &len) || len < 4) return 0;
    static const wchar_t *names[] = {L"CompanyName", L"FileDescription", L"FileVersion", L"ProductName",
                                     L"ProductVersion"};
    for (int i = 0; i < 5; i++) {
        wchar_t key[128];
        wchar_t *value;
        swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->lang, translation->codepage, names[i]);
        if (VerQueryValueW(info, key, (void **)&value, &len) && len) {
            printUtf8(names[i]);
            printf("=");
            printUtf8(value);
            printf("\n");
        }
    }
    return 1;
}

static int printIcons(const wchar_t *file) {
    HMODULE m = LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return 0;
    HRSRC group = FindResourceW(m, MAKEINTRESOURCEW(1), (LPCWSTR)RT_GROUP_ICON);
    if (!group) return 0;
    BYTE *dir = (BYTE *)LockResource(LoadResource(m, group));
    static const int sizes[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; i++) {
        int id = LookupIconIdFromDirectoryEx(dir, TRUE, sizes[i], sizes[i], LR_DEFAULTCOLOR);
        HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), (LPCWSTR)RT_ICON);
        if (!r) { printf("icon %d: none\n", sizes[i]); continue; }
        HICON icon = CreateIconFromResourceEx((BYTE *)LockResource(LoadResource(m, r)), SizeofResource(m, r), TRUE,
                                              0x00030000, 0, 0, LR_DEFAULTCOLOR);
        ICONINFO ii;
        BITMAP bm;
        if (icon && GetIconInfo(icon, &ii) && GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm))
            printf("icon %d: %ldx%ld\n", sizes[i], bm.bmWidth, ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2);
        else
            printf("icon %d: not loadable\n", sizes[i]);
    }
    return 1;
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: version_probe.exe FILE\n");
        return 2;
    }
    int ok = printVersion(argv[1]);
    ok = printIcons(argv[1]) && ok;
    fflush(stdout);
    return ok ? 0 : 1;
}
