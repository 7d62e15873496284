// ZarnMain and the script language of the test engine. One command a line, words split by
// spaces; "#" starts a comment line:
//   log FILE                  open the log (first; nothing is logged before it)
//   hook FILE                 load stubhooks.dll, which patches the launcher's imports and logs to FILE
//   olderline                 (after hook) the launcher sees the older Windows line
//   record                    the record's fixed part as ZarnMain found it, and what it points to
//   args                      the arguments of ZarnMain
//   extract file K OUT [-1]   unpack the next item (stored size sizes[K]) into OUT through the
//                             engine's FileWrite; with -1, pass no input handle (DiskPrompt then)
//   extract mem K ROOM OUT    unpack the next item into a block of ROOM bytes, then save to OUT
//   crc TEXT                  UpdateCrc over TEXT
//   exports                   find the launcher's two exports by name; write a file through one
//   short N                   the next FileWrite writes at most N bytes
//   diskprompt reopen         DiskPrompt takes a new handle on the payload file and answers 0
//   closeat N main|splash     before the N-th Deflate block, send SC_CLOSE to that window
//   ftp                       send WM_USER+1 to the background window
//   waitsplash                run a message loop until splashShowing falls, then take the splash down
//   showbackground            show the background window and let it paint
//   palette                   store a 96-entry palette of the engine's own in the record
//   exit ACTION [COMMAND]     exitAction and the follow-up command (refused without the hook)
//   result N                  ZarnMain's result
#include "tests/engine/engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/record_layout.h"

uint8_t* recordBase;

namespace {

FILE* logFile;
uint8_t snapshot[record::fixedPartSize];
bool hooksInstalled;
int32_t result;

using ExtractItemFn = int32_t(STUBCALL*)(HFILE input, HFILE output, int32_t storedSize, uint32_t* crcOut);
using UpdateCrcFn = uint32_t(STUBCALL*)(const void* buffer, uint32_t length);
using InstallHooksFn = int(STUBCALL*)(const char* logPath);

uint32_t SnapshotAt(int offset) {
    uint32_t value;
    std::memcpy(&value, snapshot + offset, 4);
    return value;
}

std::string ClassOf(HWND window) {
    char name[64] = "";
    if (window) GetClassNameA(window, name, sizeof name);
    return name;
}

bool InExeImage(uint32_t address) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    uint32_t start = reinterpret_cast<uint32_t>(base);
    return address >= start && address < start + nt->OptionalHeader.SizeOfImage;
}

void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;  // destroying a launcher window posts one
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void LogRecord() {
    static const struct { const char* name; int offset; } kWords[] = {
        {"mainWindow", record::mainWindow},     {"splashWindow", record::splashWindow},
        {"instance", record::instance},         {"filePosition", record::filePosition},
        {"volumeBase", record::volumeBase},     {"payloadOffset", record::payloadOffset},
        {"countedBytes", record::countedBytes}, {"writtenBytes", record::writtenBytes},
        {"payloadFile", record::payloadFile},   {"abortFlag", record::abortFlag},
        {"clientWidth", record::clientWidth},   {"clientHeight", record::clientHeight},
        {"delayPending", record::delayPending}, {"silentMode", record::silentMode},
        {"splashShowing", record::splashShowing}, {"enginePalette", record::enginePalette},
        {"palette", record::palette},           {"memorySink", record::memorySink},
        {"splashHandle", record::splashHandle}, {"splashBitmap", record::splashBitmap},
    };
    for (const auto& word : kWords) Log("record.%s=%d", word.name, static_cast<int32_t>(SnapshotAt(word.offset)));
    Log("record.errorCode=%u", snapshot[record::errorCode]);
    Log("record.reserved29=%02x%02x%02x", snapshot[0x29], snapshot[0x2a], snapshot[0x2b]);
    Log("record.headerFlags=%02x,%02x,%02x,%02x", snapshot[record::headerFlags], snapshot[record::headerFlags + 1],
        snapshot[record::headerFlags + 2], snapshot[record::headerFlags + 3]);
    Log("record.paintFlags=%u", snapshot[record::paintFlags]);
    std::string sizes;
    for (int i = 0; i < 16; ++i) {
        sizes += std::to_string(static_cast<int32_t>(SnapshotAt(record::sizes + 4 * i)));
        if (i < 15) sizes += ",";
    }
    Log("record.sizes=%s", sizes.c_str());
    Log("record.headerWords=0x%x,0x%x", SnapshotAt(record::headerWords), SnapshotAt(record::headerWords + 4));

    const auto* gradient = reinterpret_cast<const int16_t*>(SnapshotAt(record::gradientAddress));
    Log("record.gradient=%d,%d,%d,%d,%d,%d", gradient[0], gradient[1], gradient[2], gradient[3], gradient[4],
        gradient[5]);

    // The handles and addresses are checked for what they are, since their values vary.
    auto mainWindow = reinterpret_cast<HWND>(SnapshotAt(record::mainWindow));
    auto splashWindow = reinterpret_cast<HWND>(SnapshotAt(record::splashWindow));
    Log("mainWindow.class=%s", ClassOf(mainWindow).c_str());
    Log("mainWindow.visible=%d", mainWindow && IsWindowVisible(mainWindow) ? 1 : 0);
    Log("splashWindow.class=%s", ClassOf(splashWindow).c_str());
    if (splashWindow) {
        RECT box;
        GetWindowRect(splashWindow, &box);
        Log("splashWindow.size=%ldx%ld", box.right - box.left, box.bottom - box.top);
        Log("splashWindow.visible=%d", IsWindowVisible(splashWindow) ? 1 : 0);
    }
    Log("instance.isExe=%d", SnapshotAt(record::instance) == reinterpret_cast<uint32_t>(GetModuleHandleA(nullptr)));
    Log("extractItem.inExe=%d", InExeImage(SnapshotAt(record::extractItem)));
    Log("updateCrc.inExe=%d", InExeImage(SnapshotAt(record::updateCrc)));
    Log("payloadPath=%s", reinterpret_cast<const char*>(SnapshotAt(record::payloadPath)));
    Log("script.lockedAddress=%d",
        GlobalLock(reinterpret_cast<HGLOBAL>(SnapshotAt(record::scriptHandle))) ==
            reinterpret_cast<void*>(SnapshotAt(record::script)));
    GlobalUnlock(reinterpret_cast<HGLOBAL>(SnapshotAt(record::scriptHandle)));

    if (const auto* bitmap = reinterpret_cast<const uint8_t*>(SnapshotAt(record::splashBitmap))) {
        auto updateCrc = reinterpret_cast<UpdateCrcFn>(SnapshotAt(record::updateCrc));
        updateCrc(nullptr, 0);
        Log("splashBitmap.crc=0x%08x", updateCrc(bitmap, static_cast<uint32_t>(Size(15))));
        Log("splashHandle.lockedAddress=%d",
            GlobalLock(reinterpret_cast<HGLOBAL>(SnapshotAt(record::splashHandle))) == bitmap);
        GlobalUnlock(reinterpret_cast<HGLOBAL>(SnapshotAt(record::splashHandle)));
    }

    char ownPath[MAX_PATH] = "";
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ZarnMain), &self);
    GetModuleFileNameA(self, ownPath, sizeof ownPath);
    Log("engine.path=%s", ownPath);
}

// Callers outside the record find the launcher's write hook and window procedure by these
// decorated names.
void LogExports() {
    using StubFileWriteFn = uint32_t(STUBCALL*)(HFILE file, const void* buffer, uint32_t count);
    HMODULE launcher = GetModuleHandleA(nullptr);
    auto stubFileWrite =
        reinterpret_cast<StubFileWriteFn>(reinterpret_cast<void*>(GetProcAddress(launcher, "_StubFileWrite@12")));
    auto mainWndProc = reinterpret_cast<void*>(GetProcAddress(launcher, "_MainWndProc@16"));
    uint32_t written = 0;
    if (stubFileWrite) {
        HFILE out = _lcreat("exported.out", 0);
        written = stubFileWrite(out, "exported", 8);
        _lclose(out);
    }
    Log("export.StubFileWrite.result=%u", written);
    auto background = reinterpret_cast<HWND>(Get32(record::mainWindow));
    Log("export.MainWndProc.isClassProc=%d",
        mainWndProc && reinterpret_cast<DWORD>(mainWndProc) == GetClassLongA(background, GCL_WNDPROC));
}

bool SaveFile(const std::string& path, const void* bytes, uint32_t count) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(bytes, 1, count, out) == count;
    return std::fclose(out) == 0 && ok;
}

// The engine keeps filePosition - volumeBase equal to the payload file's position, so that a
// disk prompt's re-seek lands where the item goes on; the launcher counts neither the header
// nor the CRC trailers in filePosition.
void SyncVolumeBase() {
    auto file = static_cast<HFILE>(Get32(record::payloadFile));
    int32_t position = _llseek(file, 0, FILE_CURRENT);
    Put32(record::volumeBase, Get32(record::filePosition) - static_cast<uint32_t>(position));
}

void Extract(const std::vector<std::string>& words) {
    if (words.size() < 4) {
        Log("error=extract needs a kind, an index and a file");
        return;
    }
    const bool intoMemory = words[1] == "mem";
    const int index = std::atoi(words[2].c_str());
    const std::string label = "extract." + words[2];
    auto extractItem = reinterpret_cast<ExtractItemFn>(Get32(record::extractItem));

    // A new item starts clean: the decoder keeps a recorded failure until someone clears it.
    recordBase[record::errorCode] = 0;
    Put32(record::abortFlag, 0);
    SyncVolumeBase();
    hooks.blocks = 0;
    hooks.fileWrites = 0;

    uint32_t storedCrc = 0;
    int32_t code;
    auto input = static_cast<HFILE>(Get32(record::payloadFile));
    if (intoMemory) {
        if (words.size() < 5) {
            Log("error=extract mem needs a room and a file");
            return;
        }
        uint32_t room = static_cast<uint32_t>(std::strtoul(words[3].c_str(), nullptr, 0));
        std::vector<uint8_t> block(room);
        Put32(record::memorySink, reinterpret_cast<uint32_t>(block.data()));
        code = extractItem(input, 0, Size(index), &storedCrc);
        uint32_t filled = Get32(record::memorySink) - reinterpret_cast<uint32_t>(block.data());
        Put32(record::memorySink, 0);
        Log("%s.bytes=%u", label.c_str(), filled);
        SaveFile(words[4], block.data(), filled <= room ? filled : room);
    } else {
        if (words.size() > 4 && words[4] == "-1") input = HFILE_ERROR;
        HFILE output = _lcreat(words[3].c_str(), 0);
        code = extractItem(input, output, Size(index), &storedCrc);
        _lclose(output);
        Log("%s.fileWrites=%u", label.c_str(), hooks.fileWrites);
    }
    Log("%s.result=%d", label.c_str(), code);
    Log("%s.errorCode=%u", label.c_str(), recordBase[record::errorCode]);
    Log("%s.abortFlag=%u", label.c_str(), Get32(record::abortFlag));
    Log("%s.storedCrc=0x%08x", label.c_str(), storedCrc);
    Log("%s.blocks=%u", label.c_str(), hooks.blocks);
    Log("%s.writtenBytes=%u", label.c_str(), Get32(record::writtenBytes));
    if (hooks.closeTarget) Log("%s.closedWindowExists=%d", label.c_str(), IsWindow(hooks.closeTarget) ? 1 : 0);
}

void WaitForSplash() {
    DWORD start = GetTickCount();
    while (Get32(record::splashShowing) != 0 && GetTickCount() - start < 15000) {
        PumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    Log("splash.fell=%d", Get32(record::splashShowing) == 0);

    // Taking the splash down is the engine's: the window, the bitmap's block, the palette.
    auto splash = reinterpret_cast<HWND>(Get32(record::splashWindow));
    DestroyWindow(splash);
    auto bitmapBlock = reinterpret_cast<HGLOBAL>(Get32(record::splashHandle));
    GlobalUnlock(bitmapBlock);
    GlobalFree(bitmapBlock);
    Put32(record::splashWindow, 0);
    Put32(record::splashBitmap, 0);
    if (auto palette = reinterpret_cast<HPALETTE>(Get32(record::palette))) {
        Put32(record::palette, 0);
        DeleteObject(palette);
    }
    PumpMessages();
    Log("splash.destroyed=%d", splash && !IsWindow(splash));
}

void ShowBackground() {
    auto background = reinterpret_cast<HWND>(Get32(record::mainWindow));
    ShowWindow(background, SW_SHOW);
    UpdateWindow(background);
    PumpMessages();
    Log("background.visible=%d", IsWindowVisible(background) ? 1 : 0);
    Log("background.paints=%u", hooks.paints);
    Log("background.paintedIsMain=%d", hooks.paintedWindow == background);
}

void StorePalette() {
    // The gradient's 96 bands are entries 0 to 95.
    struct {
        WORD version;
        WORD count;
        PALETTEENTRY entries[96];
    } description{0x300, 96, {}};
    for (int i = 0; i < 96; ++i) description.entries[i] = {static_cast<BYTE>(i * 2), 0, static_cast<BYTE>(255 - i * 2), 0};
    HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&description));
    if (auto old = reinterpret_cast<HPALETTE>(Get32(record::palette))) DeleteObject(old);
    Put32(record::palette, reinterpret_cast<uint32_t>(palette));
    Log("palette.stored=0x%x", reinterpret_cast<uint32_t>(palette));
}

void InstallHooks(const std::string& logPath) {
    // Found in the launcher's own directory, where the tests put it.
    HMODULE library = LoadLibraryA("stubhooks.dll");
    auto install = library ? reinterpret_cast<InstallHooksFn>(reinterpret_cast<void*>(GetProcAddress(library, "InstallHooks"))) : nullptr;
    int patched = install ? install(logPath.c_str()) : 0;
    // Ending the logon for real would end every Wine process of the session, the tests too.
    hooksInstalled = patched == 4;
    Log("hook.patched=%d", patched);
}

void PretendOlderLine() {
    using PretendOlderLineFn = int(STUBCALL*)();
    HMODULE library = GetModuleHandleA("stubhooks.dll");
    auto pretend = library ? reinterpret_cast<PretendOlderLineFn>(
                                 reinterpret_cast<void*>(GetProcAddress(library, "PretendOlderLine")))
                           : nullptr;
    Log("olderLine=%d", pretend ? pretend() : 0);
}

void SetExit(const std::vector<std::string>& words, const std::string& line, int32_t* exitAction,
             char* followUpCommand) {
    int32_t action = words.size() > 1 ? std::atoi(words[1].c_str()) : 1;
    std::string command;
    size_t at = line.find(' ', line.find(' ') + 1);
    if (words.size() > 2 && at != std::string::npos) command = line.substr(at + 1);
    if ((action != 1 || !command.empty()) && !hooksInstalled) {
        Log("exit.refused=1");
        return;
    }
    *exitAction = action;
    lstrcpynA(followUpCommand, command.c_str(), 128);
    Log("exit.action=%d", action);
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

void Run(const std::string& line, char* commandTail, int32_t* exitAction, char* followUpCommand) {
    std::vector<std::string> words = Words(line);
    if (words.empty() || words[0][0] == '#') return;
    const std::string& verb = words[0];
    const std::string argument = words.size() > 1 ? words[1] : "";
    if (verb == "log") {
        logFile = std::fopen(argument.c_str(), "w");
    } else if (verb == "hook") {
        InstallHooks(argument);
    } else if (verb == "olderline") {
        PretendOlderLine();
    } else if (verb == "record") {
        LogRecord();
    } else if (verb == "args") {
        Log("arg.tail=%s", commandTail);
        Log("arg.exitAction=%d", *exitAction);
        Log("arg.followUpEmpty=%d", followUpCommand[0] == '\0');
    } else if (verb == "extract") {
        Extract(words);
    } else if (verb == "crc") {
        auto updateCrc = reinterpret_cast<UpdateCrcFn>(Get32(record::updateCrc));
        Log("crc.reset=%u", updateCrc(nullptr, 0));
        Log("crc.%s=0x%08x", argument.c_str(), updateCrc(argument.data(), argument.size()));
    } else if (verb == "exports") {
        LogExports();
    } else if (verb == "short") {
        hooks.shortWriteLimit = std::atoi(argument.c_str());
    } else if (verb == "diskprompt") {
        hooks.reopenOnPrompt = argument == "reopen";
    } else if (verb == "closeat" && words.size() > 2) {
        hooks.closeAtBlock = std::atoi(argument.c_str());
        hooks.closeTarget = reinterpret_cast<HWND>(
            Get32(words[2] == "splash" ? record::splashWindow : record::mainWindow));
    } else if (verb == "ftp") {
        SendMessageA(reinterpret_cast<HWND>(Get32(record::mainWindow)), WM_USER + 1, 0x1234, 0x5678);
    } else if (verb == "waitsplash") {
        WaitForSplash();
    } else if (verb == "showbackground") {
        ShowBackground();
    } else if (verb == "palette") {
        StorePalette();
    } else if (verb == "exit") {
        SetExit(words, line, exitAction, followUpCommand);
    } else if (verb == "result") {
        result = static_cast<int32_t>(std::strtoul(argument.c_str(), nullptr, 0));
    } else {
        Log("error=unknown command %s", verb.c_str());
    }
}

}  // namespace

void Log(const char* format, ...) {
    if (!logFile) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(logFile, format, args);
    va_end(args);
    std::fputc('\n', logFile);
    std::fflush(logFile);
}

extern "C" int32_t STUBCALL ZarnMain(uint8_t* context, char* commandTail, int32_t* exitAction,
                                     char* followUpCommand, char* /*engineBuffer*/) {
    recordBase = context;
    std::memcpy(snapshot, context, sizeof snapshot);
    // The engine's own counters start with the installation.
    Put32(record::writtenBytes, 0);
    Put32(record::engineReservedA, 0);

    // The script is not NUL-terminated: its length is the header's unpacked size.
    std::string script(reinterpret_cast<const char*>(Get32(record::script)), static_cast<size_t>(Size(0)));
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Run(line, commandTail, exitAction, followUpCommand);
        at = end + 1;
    }
    Log("end.result=%d", result);
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    return result;
}
