/*
 * Launches a setup program in a fresh per-run directory whose TMP and TEMP point inside it, then
 * waits for it to exit within a time limit. Meanwhile a watcher thread polls top-level windows
 * every 30 ms to record and dismiss the process's "Install" message boxes. Once the process has
 * ended or been killed, the box texts go to boxes.log, and engine.log and hooks.log are read back
 * from the run directory. Small helpers read files, test whether a path exists, compute CRC-32 and
 * format system error text.
 */
#include "tests/e2e/run.h"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Lets a path written with '/' be joined with the backslash pieces built below.
std::string WindowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Every box of the run's process with the caption "Install": read its text, press OK.
struct BoxWatcher {
    DWORD processId;
    // Kept in step with owners: each answered box adds one entry to both lists, with an empty
    // owner when the box has none.
    std::vector<std::string>* texts;
    std::vector<std::string>* owners;
    const BeforeAnswer* beforeAnswer;
    // A box still open at a later poll is neither recorded nor sent OK again.
    std::set<HWND> answered;

    // LPARAM carries the watcher; returning TRUE keeps EnumWindows going over every top-level
    // window.
    static BOOL CALLBACK Visit(HWND window, LPARAM self) {
        static_cast<BoxWatcher*>(reinterpret_cast<void*>(self))->Check(window);
        return TRUE;
    }

    void Check(HWND window) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        char caption[64] = "", className[64] = "";
        if (owner != processId || answered.count(window)) return;
        GetWindowTextA(window, caption, sizeof caption);
        GetClassNameA(window, className, sizeof className);
        // "#32770" is the dialog class message boxes use, so other windows titled Install are
        // ignored.
        if (std::string(caption) != "Install" || std::string(className) != "#32770") return;
        // The box's text is its static control 0xFFFF.
        char text[2048] = "";
        GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
        texts->push_back(text);
        std::string ownerText;
        if (HWND owner = GetWindow(window, GW_OWNER)) {
            char ownerClass[64] = "", ownerName[256] = "";
            GetClassNameA(owner, ownerClass, sizeof ownerClass);
            GetWindowTextA(owner, ownerName, sizeof ownerName);
            ownerText = std::string(ownerClass) + " '" + ownerName + "'";
        }
        owners->push_back(ownerText);
        answered.insert(window);
        // The hook runs while the box is still open, before OK is posted.
        if (*beforeAnswer) (*beforeAnswer)(window);
        // Posted rather than sent, so the watcher never blocks on the setup's message loop.
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    }
};

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; lines without '=' are
// skipped, a repeated key keeps its last value, and a missing file gives an empty map.
std::map<std::string, std::string> ReadKeyValues(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The parent's environment with TMP and TEMP pointing at the run's own directory, so that
// what the launcher leaves behind there is its alone.
std::string EnvironmentWithTemp(const std::string& tempDir) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    // The block is NUL-terminated strings ended by an empty one, where the loop stops.
    for (const char* entry = strings; *entry; entry += lstrlenA(entry) + 1) {
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry, 4, "TMP=", 4) == CSTR_EQUAL ||
            CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry, 5, "TEMP=", 5) == CSTR_EQUAL) {
            continue;
        }
        block += entry;
        block += '\0';
    }
    FreeEnvironmentStringsA(strings);
    // Drops the trailing backslash, so "...\tmp\" becomes "...\tmp".
    std::string temp = tempDir.substr(0, tempDir.size() - 1);
    // The extra '\0' ends the block.
    block += "TMP=" + temp + '\0' + "TEMP=" + temp + '\0' + '\0';
    return block;
}

}  // namespace

std::string CaseDir() {
    return WindowsPath(E2E_DIR) + "\\";
}

RunResult RunSetup(const std::string& name, const std::string& exe, const std::string& arguments,
                   const BeforeAnswer& beforeAnswer, int timeLimitMs) {
    RunResult run;
    run.dir = CaseDir() + "runs\\" + name + "\\";
    run.tempDir = run.dir + "tmp\\";
    CreateDirectoryA((CaseDir() + "runs").c_str(), nullptr);
    // Clearing first keeps files from an earlier run of the same name out of this one.
    RemoveTree(run.dir);
    CreateDirectoryA(run.dir.c_str(), nullptr);
    CreateDirectoryA(run.tempDir.c_str(), nullptr);

    std::string program = CaseDir() + exe;
    // Quoting the program keeps paths with spaces whole; arguments are appended as given.
    std::string commandLine = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
    std::string environment = EnvironmentWithTemp(run.tempDir);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into the command line, so it gets a mutable buffer; on failure the
    // run returns with no waiting and no logs read.
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, &environment[0],
                        run.dir.c_str(), &startup, &process)) {
        return run;
    }

    std::atomic<bool> done{false};
    BoxWatcher watcher{process.dwProcessId, &run.boxes, &run.boxOwners, &beforeAnswer, {}};
    std::thread watching([&] {
        while (!done) {
            EnumWindows(&BoxWatcher::Visit, reinterpret_cast<LPARAM>(&watcher));
            Sleep(30);
        }
    });
    run.finished = WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeLimitMs)) == WAIT_OBJECT_0;
    if (!run.finished) {
        // A killed run reports exit code 999 unless it exits another way during the 5-second wait.
        TerminateProcess(process.hProcess, 999);
        WaitForSingleObject(process.hProcess, 5000);
    }
    // The thread appends to run.boxes, so it is joined before anything reads them.
    done = true;
    watching.join();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // Kept beside the run's other files for whoever reads a failure.
    std::ofstream boxes(run.dir + "boxes.log");
    for (const auto& text : run.boxes) boxes << text << "\n----\n";

    // A missing log gives an empty map or list.
    run.engine = ReadKeyValues(run.dir + "engine.log");
    run.hooks = ReadLines(run.dir + "hooks.log");
    return run;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t Crc32(const void* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones only when the low bit is set, applying the polynomial without
        // a branch; "123456789" gives 0xCBF43926.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string SystemText(uint32_t code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x400,
                                  reinterpret_cast<char*>(&text), 0, nullptr);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, freed with LocalFree; an
    // unknown code yields an empty string.
    std::string result = length ? std::string(text, length) : "";
    if (text) LocalFree(text);
    return result;
}
