// The hooks that the launcher calls: each records its call, and does what the script armed.
#include <algorithm>
#include <cstdio>

#include "tests/engine/engine.h"
#include "tests/engine/record_layout.h"

HookState hooks;

namespace {

// A launcher that refused this library must never call it: a hook called before ZarnMain
// leaves a line in early_hooks.log in the current directory (no log is open yet).
void NoteCallBeforeMain(const char* hook) {
    if (recordBase) return;
    if (FILE* out = std::fopen("early_hooks.log", "a")) {
        std::fprintf(out, "%s\n", hook);
        std::fclose(out);
    }
}

}  // namespace

extern "C" void STUBCALL UpdateScreen(int32_t reason) {
    NoteCallBeforeMain("UpdateScreen");
    if (reason == 0) {
        ++hooks.timerTicks;
        return;
    }
    ++hooks.blocks;
    if (hooks.closeAtBlock > 0 && --hooks.closeAtBlock == 0) {
        SendMessageA(hooks.closeTarget, WM_SYSCOMMAND, SC_CLOSE, 0);
        Log("close.sentAtBlock=%u", hooks.blocks);
    }
}

extern "C" void STUBCALL DisplayGraphics(HWND window, HDC) {
    NoteCallBeforeMain("DisplayGraphics");
    ++hooks.paints;
    hooks.paintedWindow = window;
}

extern "C" int32_t STUBCALL DiskPrompt(int32_t stillToRead, int32_t wanted) {
    NoteCallBeforeMain("DiskPrompt");
    Log("diskPrompt.args=%d,%d", stillToRead, wanted);
    if (!hooks.reopenOnPrompt) return 1;
    // Another handle on the payload file takes the place of the one that failed.
    HFILE reopened = _lopen(reinterpret_cast<const char*>(Get32(record::payloadPath)), OF_READ);
    Log("diskPrompt.newHandle=%d", reopened);
    if (reopened < 0) return 1;
    Put32(record::payloadFile, static_cast<uint32_t>(reopened));
    return 0;
}

extern "C" uint32_t STUBCALL FileWrite(HFILE file, const void* buffer, uint32_t count) {
    ++hooks.fileWrites;
    if (hooks.shortWriteLimit >= 0) {
        count = std::min(count, static_cast<uint32_t>(hooks.shortWriteLimit));
        hooks.shortWriteLimit = -1;
    }
    return _lwrite(file, static_cast<LPCCH>(buffer), count);
}

extern "C" void STUBCALL HandleFtp(uint32_t message, WPARAM wParam, LPARAM lParam) {
    NoteCallBeforeMain("HandleFtp");
    Log("handleFtp=0x%x,0x%x,0x%x", message, static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
}
