// The temporary file that receives the engine library.
#include <cstring>

#include "launcher/launcher.h"

namespace {

constexpr const char* kTempPrefix = "QJZ";
constexpr const char* kFixedTempName = "C:\\~QJZ1034.TMP";

// The directory after /M5=: up to the closing quote when it begins with one, else up to the
// first space or quote. Returns 0 when it does not fit the buffer.
int TakeTempDirArg(const char* arg, char* directory) {
    const char* start = arg;
    const char* end;
    if (*start == '"') {
        ++start;
        end = start;
        while (*end != '\0' && *end != '"') ++end;
    } else {
        end = start;
        while (*end != '\0' && *end != ' ' && *end != '"') ++end;
    }
    const size_t length = static_cast<size_t>(end - start);
    if (length >= static_cast<size_t>(kPathBufferSize)) return 0;
    std::memcpy(directory, start, length);
    directory[length] = '\0';
    return 1;
}

// Both calls return the length they need, not 0, when the buffer is too small.
int TakeSystemTempDir(char* directory) {
    DWORD length = GetTempPathA(kPathBufferSize, directory);
    if (length != 0 && length < static_cast<DWORD>(kPathBufferSize)) return 1;
    length = GetWindowsDirectoryA(directory, kPathBufferSize);
    return length != 0 && length < static_cast<UINT>(kPathBufferSize);
}

}  // namespace

void MakeTempName(char* nameBuffer) {
    char directory[kPathBufferSize];
    const int haveDirectory = stubContext.tempDirArg != nullptr
                                  ? TakeTempDirArg(stubContext.tempDirArg, directory)
                                  : TakeSystemTempDir(directory);
    // GetTempFileNameA writes up to MAX_PATH characters, more than the caller's buffer holds.
    char made[MAX_PATH + 1];
    if (haveDirectory && GetTempFileNameA(directory, kTempPrefix, 0, made) != 0) {
        if (lstrlenA(made) < kPathBufferSize) {
            lstrcpyA(nameBuffer, made);
            return;
        }
        DeleteFileA(made);
    }
    lstrcpyA(nameBuffer, kFixedTempName);
}
