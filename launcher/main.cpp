// The process entry: one straight road from the command line to the engine's hand-over, then
// the exit actions. Every stop reports once (or not at all, when there are no windows) and
// ends the process with its exit code.
#include <windows.h>

#include "extract/decoder_state.h"
#include "extract/extract.h"
#include "launcher/launcher.h"

namespace {

// Values of exitAction after the engine: 1 asks for nothing, 66 for a log-off (a restart on
// the older line), anything else for a restart.
constexpr int32_t kActionNothing = 1;
constexpr int32_t kActionLogOff = 66;

// Every run that does not come back from the engine has failed.
constexpr uint32_t kFailureExitCode = 1;

constexpr int kEngineTextSize = 128;  // followUpCommand and engineBuffer

constexpr char kCrcMessage[] = "Could not extract Zarn0132.dll to '%s', CRC does not match.";
constexpr char kMemoryDetail[] = "Not enough memory.";
constexpr char kEngineMissingDetail[] = "System DLLs corrupt or missing.";

// wsprintfA writes without a bound: the buffer holds the message with the longest engine
// library path (255 characters) whole.
constexpr int kMessageBufferSize = sizeof(kCrcMessage) - 2 + kPathBufferSize;

// The run's values. The engine gets several of them by address, so none lives on the stack.
uint32_t exitCode;
int32_t exitAction;
char followUpCommand[kEngineTextSize];
char engineBuffer[kEngineTextSize];
char engineLibraryPath[kPathBufferSize];
char messageBuffer[kMessageBufferSize];

// A stop before the engine library has been unpacked: whatever the run has (the payload file,
// the decoder's buffers, memory blocks, windows, an empty temporary file) is left to the end
// of the process. Such a run never reached the engine, so it ends with the failure code.
[[noreturn]] void StopEarly() {
    ExitProcess(exitCode);
}

// A movable block of unpackedSize + 1 bytes, locked, with the item unpacked into it. The
// header's sizes are not trusted: a size that no block can hold (negative, or more than the
// process can have) ends the run with the memory box.
uint8_t* UnpackIntoBlock(int32_t unpackedSize, int32_t storedSize, MemHandle* handle) {
    MemHandle block =
        unpackedSize < 0 ? nullptr : GlobalAlloc(GMEM_MOVEABLE, static_cast<uint32_t>(unpackedSize) + 1);
    auto* address = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!address) {
        if (block) GlobalFree(block);
        ShowInitError(kMemoryDetail);
        StopEarly();
    }
    *handle = block;
    // The memory sink knows no room of its own: the limit keeps an item that unpacks to more
    // than the header announced inside its block (the decoder treats the overflow as a short
    // write).
    stubContext.memorySink = address;
    memorySinkLimit = address + unpackedSize + 1;
    ExtractItem(stubContext.payloadFile, 0, storedSize, nullptr);
    stubContext.memorySink = nullptr;
    memorySinkLimit = nullptr;
    return address;
}

void BindEngine(HMODULE engine) {
    auto bind = [engine](const char* name) { return reinterpret_cast<void*>(GetProcAddress(engine, name)); };
    stubContext.engineMain = reinterpret_cast<ZarnMainFn>(bind("ZarnMain"));
    stubContext.updateScreen = reinterpret_cast<UpdateScreenFn>(bind("UpdateScreen"));
    stubContext.displayGraphics = reinterpret_cast<DisplayGraphicsFn>(bind("DisplayGraphics"));
    diskPrompt = reinterpret_cast<DiskPromptFn>(bind("DiskPrompt"));
    stubContext.fileWrite = reinterpret_cast<FileWriteFn>(bind("FileWrite"));
    stubContext.handleFtp = reinterpret_cast<HandleFtpFn>(bind("HandleFtp"));
}

// A refused library's ZarnMain never runs, so none of its hooks may be called: the window
// procedure would call them on a repaint or a message inside the error box's loop.
void UnbindEngineHooks() {
    stubContext.updateScreen = nullptr;
    stubContext.displayGraphics = nullptr;
    stubContext.handleFtp = nullptr;
    diskPrompt = nullptr;
}

void EndLogon() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);

    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges{};
        LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
    // No forcing flag: applications may still refuse.
    UINT flags = version.dwPlatformId == VER_PLATFORM_WIN32_NT && exitAction == kActionLogOff ? EWX_LOGOFF
                                                                                             : EWX_REBOOT;
    ExitWindowsEx(flags, 0);
}

}  // namespace

extern "C" uint32_t STUBCALL StubFileWrite(FileHandle file, const void* buffer, uint32_t count) {
    return _lwrite(file, static_cast<LPCCH>(buffer), count);
}

void StubMain() {
    exitCode = kFailureExitCode;
    SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);

    HINSTANCE module = GetModuleHandleA(nullptr);
    char* commandTail = ParseCommandLine(GetCommandLineA(), module);

    if (!OpenPayloadFile()) StopEarly();
    if (!InflateInit()) {
        ShowInitError(kMemoryDetail);
        StopEarly();
    }
    ReadPayloadHeader();

    stubContext.extractItem = ExtractItem;
    stubContext.updateCrc = UpdateCrc;
    stubContext.fileWrite = StubFileWrite;

    const int32_t* sizes = stubContext.sizes;
    if (sizes[15] >= 1) {
        stubContext.splashBitmap = UnpackIntoBlock(sizes[15], sizes[14], &stubContext.splashHandle);
    } else {
        stubContext.noSplash = 1;
    }

    if (stubContext.headerFlags[1] & kNoGradientAtStartBit) stubContext.paintFlags = kPaintNoGradient;

    // Without windows there is no owner for a box: this stop stays silent.
    if (!RegisterStubClass(module) || !CreateStubWindows(module)) StopEarly();
    stubContext.mainWindow = backgroundWindow;
    stubContext.instance = module;
    stubContext.gradientAddress = stubContext.gradient;

    if (!CheckFileLength()) StopEarly();

    stubContext.script = UnpackIntoBlock(sizes[0], sizes[1], &stubContext.scriptHandle);

    MakeTempName(engineLibraryPath);
    // Creates the fixed fallback name when that was chosen, and empties the file in any case.
    _lclose(_lcreat(engineLibraryPath, 0));
    FileHandle library = _lopen(engineLibraryPath, OF_READWRITE);
    if (library < 0) {
        ShowInitError(engineLibraryPath);
        StopEarly();
    }
    ExtractItem(stubContext.payloadFile, library, sizes[2], nullptr);
    _lclose(library);

    exitAction = kActionNothing;
    followUpCommand[0] = '\0';

    // From here every road passes the clean-up and the exit actions.
    if (stubContext.errorCode != 0) {
        wsprintfA(messageBuffer, kCrcMessage, engineLibraryPath);
        ShowInitError(messageBuffer);
    } else {
        HMODULE engine = LoadLibraryA(engineLibraryPath);
        if (engine) BindEngine(engine);
        // FileWrite is required as much as ZarnMain: unpacking into a file would call it.
        if (!stubContext.engineMain || !stubContext.fileWrite) {
            UnbindEngineHooks();
            ShowInitError(kEngineMissingDetail);
        } else {
            int32_t result = stubContext.engineMain(&stubContext, commandTail, &exitAction, followUpCommand,
                                                    engineBuffer);
            exitCode = static_cast<uint32_t>(result) & 0xFFFF;
        }
        if (engine) FreeLibrary(engine);
    }

    InflateFree();
    // Not OpenFile with OF_DELETE: its OFSTRUCT holds 128 characters, so a longer path would
    // leave the library behind.
    DeleteFileA(engineLibraryPath);
    if (stubContext.palette) DeleteObject(stubContext.palette);

    if (exitAction != kActionNothing) EndLogon();
    if (followUpCommand[0] != '\0') WinExec(followUpCommand, SW_SHOW);
    ExitProcess(exitCode);
}

// The C runtime's start-up runs first, then the road; StubMain never returns.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    StubMain();
    return static_cast<int>(kFailureExitCode);
}
