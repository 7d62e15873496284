// stubhooks.dll: loaded by the test engine, it replaces the launcher .exe's import slots of
// the calls that a test must see but must not let happen (ending the logon ends every Wine
// process of the session; a follow-up command would really start), and of DeleteObject and
// AdjustTokenPrivileges, so that the palette deleted at the end and the privilege enabled
// before the logon ends can be seen. Each replacement appends a line to a log.
// It pins itself: the launcher calls these slots after it has freed the engine.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

char logPath[MAX_PATH];
decltype(&DeleteObject) realDeleteObject;
decltype(&AdjustTokenPrivileges) realAdjustTokenPrivileges;
decltype(&GetVersionExA) realGetVersionExA;

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
    // Opened for each line: the process may end at any call.
    FILE* out = std::fopen(logPath, "a");
    if (!out) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fclose(out);
}

BOOL WINAPI RecordExitWindowsEx(UINT flags, DWORD reason) {
    Record("ExitWindowsEx flags=%u reason=%lu", flags, reason);
    return TRUE;
}

UINT WINAPI RecordWinExec(LPCSTR command, UINT show) {
    Record("WinExec show=%u command=%s", show, command);
    return 33;  // above 31: started
}

BOOL WINAPI RecordDeleteObject(HGDIOBJ object) {
    // Fonts and brushes come and go with every paint; only palettes matter here.
    if (GetObjectType(object) == OBJ_PAL) Record("DeleteObject palette=0x%x", reinterpret_cast<unsigned>(object));
    return realDeleteObject(object);
}

// Passed on after the privileges are logged by name, with their attributes.
BOOL WINAPI RecordAdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES privileges, DWORD length,
                                        PTOKEN_PRIVILEGES previous, PDWORD returnLength) {
    char line[512];
    int used = std::snprintf(line, sizeof line, "AdjustTokenPrivileges disableAll=%d", disableAll);
    const DWORD count = privileges ? privileges->PrivilegeCount : 0;
    for (DWORD i = 0; i < count && i < 4 && used < 400; ++i) {
        char name[64] = "?";
        DWORD size = sizeof name;
        LookupPrivilegeNameA(nullptr, &privileges->Privileges[i].Luid, name, &size);
        used += std::snprintf(line + used, sizeof line - used, " %s=%lu", name, privileges->Privileges[i].Attributes);
    }
    Record("%s count=%lu length=%lu previous=%d returnLength=%d", line, count, length, previous != nullptr,
           returnLength != nullptr);
    return realAdjustTokenPrivileges(token, disableAll, privileges, length, previous, returnLength);
}

// The launcher asks for the version only to tell the NT line from the older one.
BOOL WINAPI ReportOlderLine(LPOSVERSIONINFOA version) {
    const BOOL ok = realGetVersionExA(version);
    version->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    return ok;
}

// Replaces the .exe's slot for module!name; returns the previous target, or null.
void* Patch(const char* module, const char* name, void* replacement) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name; ++descriptor) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + descriptor->Name), module) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD protection;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<DWORD>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return previous;
        }
    }
    return nullptr;
}

}  // namespace

// Returns how many of the four slots were replaced; the engine lets the launcher end the
// logon or start a command only when all four were.
extern "C" __declspec(dllexport) int __stdcall InstallHooks(const char* path) {
    lstrcpynA(logPath, path, sizeof logPath);
    HMODULE self;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(&InstallHooks), &self)) {
        return 0;
    }
    int patched = 0;
    if (Patch("user32.dll", "ExitWindowsEx", reinterpret_cast<void*>(&RecordExitWindowsEx))) ++patched;
    if (Patch("kernel32.dll", "WinExec", reinterpret_cast<void*>(&RecordWinExec))) ++patched;
    realDeleteObject = &DeleteObject;
    if (Patch("gdi32.dll", "DeleteObject", reinterpret_cast<void*>(&RecordDeleteObject))) ++patched;
    realAdjustTokenPrivileges = &AdjustTokenPrivileges;
    if (Patch("advapi32.dll", "AdjustTokenPrivileges", reinterpret_cast<void*>(&RecordAdjustTokenPrivileges))) {
        ++patched;
    }
    Record("installed=%d", patched);
    return patched;
}

// From now on the launcher sees the older Windows line; returns 1 when it will.
extern "C" __declspec(dllexport) int __stdcall PretendOlderLine() {
    realGetVersionExA = &GetVersionExA;
    const int patched = Patch("kernel32.dll", "GetVersionExA", reinterpret_cast<void*>(&ReportOlderLine)) ? 1 : 0;
    Record("olderLine=%d", patched);
    return patched;
}
