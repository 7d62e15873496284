// The test engine: a stand-in for the installation engine library, driven by the script item
// that the launcher unpacks for it. It writes what it sees as "key=value" lines to the log
// that its script names; the end-to-end tests read that log.
#pragma once

#include <windows.h>

#include <cstdint>

#define STUBCALL __stdcall

// Appends one line to the log (nothing before the script's "log" command).
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What the script arms in the hooks, and what the hooks count.
struct HookState {
    int32_t shortWriteLimit = -1;   // >= 0: the next FileWrite writes at most this many bytes
    bool reopenOnPrompt = false;    // DiskPrompt opens the payload file afresh and answers 0
    int closeAtBlock = 0;           // > 0: at this UpdateScreen(1), send SC_CLOSE to closeTarget
    HWND closeTarget = nullptr;
    uint32_t blocks = 0;            // UpdateScreen(1) calls
    uint32_t timerTicks = 0;        // UpdateScreen(0) calls
    uint32_t fileWrites = 0;
    uint32_t paints = 0;            // DisplayGraphics calls
    HWND paintedWindow = nullptr;
};
extern HookState hooks;

extern "C" {
int32_t STUBCALL ZarnMain(uint8_t* context, char* commandTail, int32_t* exitAction, char* followUpCommand,
                          char* engineBuffer);
void STUBCALL UpdateScreen(int32_t reason);
void STUBCALL DisplayGraphics(HWND window, HDC dc);
int32_t STUBCALL DiskPrompt(int32_t stillToRead, int32_t wanted);
uint32_t STUBCALL FileWrite(HFILE file, const void* buffer, uint32_t count);
void STUBCALL HandleFtp(uint32_t message, WPARAM wParam, LPARAM lParam);
}
