// Reads a modal message box that the code under test shows on this thread, then dismisses
// it: a thread timer fires inside the box's own modal loop, finds the box, reads its text,
// caption and owner and posts IDOK. Nobody has to press a key.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

struct BoxContents {
    int boxes = 0;  // how many boxes were read and dismissed
    std::string text;
    std::string caption;
    HWND owner = nullptr;
};

namespace box_reader {

inline BoxContents* current;
// A box that was sent IDOK may still be up at the next tick.
inline HWND dismissed;

inline BOOL CALLBACK FindStatic(HWND child, LPARAM) {
    char className[32] = {};
    GetClassNameA(child, className, sizeof className);
    char text[2048] = {};
    if (lstrcmpiA(className, "Static") == 0 && GetWindowTextA(child, text, sizeof text) > 0) {
        current->text = text;
        return FALSE;
    }
    return TRUE;
}

inline BOOL CALLBACK FindBox(HWND window, LPARAM) {
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpA(className, "#32770") != 0 || !IsWindowVisible(window) || window == dismissed) return TRUE;
    dismissed = window;
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    current->caption = caption;
    current->owner = GetWindow(window, GW_OWNER);
    EnumChildWindows(window, FindStatic, 0);
    ++current->boxes;
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return FALSE;
}

inline void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(GetCurrentThreadId(), FindBox, 0);
}

}  // namespace box_reader

// Runs call and returns what the boxes that it showed said (the last one's text).
inline BoxContents ReadBox(const std::function<void()>& call) {
    BoxContents contents;
    box_reader::current = &contents;
    box_reader::dismissed = nullptr;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, box_reader::OnTimer);
    call();
    KillTimer(nullptr, timer);
    // A tick already queued must not reach a later test.
    MSG message;
    while (PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
    box_reader::current = nullptr;
    return contents;
}
