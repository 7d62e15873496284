// The one report of a start-up failure: a modal box with the detail and the system's text.
#include "launcher/launcher.h"

namespace {

constexpr const char* kInitErrorHead = "Could not initialize installation. ";
constexpr const char* kSystemTextSeparator = " ";
constexpr int kMessageBufferSize = 512;

// Appends as much of text as fits, keeping the NUL in the buffer's last byte.
void Append(char* message, const char* text) {
    const int used = lstrlenA(message);
    if (used < kMessageBufferSize - 1) lstrcpynA(message + used, text, kMessageBufferSize - used);
}

}  // namespace

void ShowInitError(const char* detail) {
    // First: every call below may change the code being reported.
    const DWORD lastError = GetLastError();
    char message[kMessageBufferSize];
    lstrcpynA(message, kInitErrorHead, kMessageBufferSize);
    Append(message, detail);
    if (lastError != 0) {
        char* systemText = nullptr;
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, lastError,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&systemText), 0,
                           nullptr);
        if (length != 0 && systemText != nullptr) {
            Append(message, kSystemTextSeparator);
            Append(message, systemText);
        }
        if (systemText != nullptr) LocalFree(systemText);
    }
    MessageBoxA(backgroundWindow, message, kBoxCaption, MB_OK);
}
