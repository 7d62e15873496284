// The command line, the payload location and the payload header.
#include <cstring>

#include "launcher/launcher.h"

extern "C" {
// The payload builder finds the first four bytes in the .exe and writes the payload's file
// offset, little-endian, into the four after them. volatile keeps the compiler from folding
// the value and dropping the marker from the file; nothing else may hold these four bytes.
volatile uint8_t storedPayloadOffset[8] = {0xA4, 0xE7, 0x9D, 0x72, 0, 0, 0, 0};
}

char payloadPathBuffer[kPathBufferSize];
char textBuffer[kPathBufferSize];
int32_t runPayloadOffset;

namespace {

// Set when the payload path is not usable (the launcher's own name or the 0x7F form's path
// cut to fit the buffer, or no path at all): the payload file is then never opened, so a cut
// path cannot name some other file.
DWORD refusedPathError;

bool IsSwitchLetter(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

int32_t ReadStoredPayloadOffset() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(storedPayloadOffset[4 + i]) << (8 * i);
    return static_cast<int32_t>(value);
}

// The 0x7F form: a decimal number added to the payload offset, one space, the payload path.
void TakeForeignPayload(char* mark) {
    *mark = '\0';
    char* p = mark + 1;
    // Digits are not checked and the sum wraps at 32 bits, as the form has always been read.
    uint32_t value = 0;
    for (; *p != '\0' && *p != ' '; ++p) {
        value = value * 10 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)) - 48);
    }
    runPayloadOffset = static_cast<int32_t>(static_cast<uint32_t>(runPayloadOffset) + value);
    if (*p == '\0') {
        payloadPathBuffer[0] = '\0';
        refusedPathError = ERROR_INVALID_NAME;
        return;
    }
    const char* path = p + 1;
    if (lstrlenA(path) >= kPathBufferSize) {
        lstrcpynA(payloadPathBuffer, path, kPathBufferSize);
        refusedPathError = ERROR_FILENAME_EXCED_RANGE;
        return;
    }
    // The launcher's own name is not opened, so it does not matter whether it was cut.
    lstrcpyA(payloadPathBuffer, path);
    refusedPathError = 0;
}

}  // namespace

char* ParseCommandLine(char* commandLine, ModuleHandle module) {
    char* p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p != '\0' && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    char* commandTail = p;

    if (commandTail[0] == '/') {
        // Each test reads no further than the first character that fails it, so a short
        // tail is never read past its NUL.
        if (IsSwitchLetter(commandTail[1], 'S')) stubContext.silentMode = 1;
        if (IsSwitchLetter(commandTail[1], 'M') && commandTail[2] == '4') stubContext.noSplash = 1;
        if (IsSwitchLetter(commandTail[1], 'X') && commandTail[2] == '=') {
            stubContext.hiddenMode = 1;
            stubContext.noSplash = 1;
        }
        if (IsSwitchLetter(commandTail[1], 'M') && commandTail[2] == '5' && commandTail[3] == '=') {
            stubContext.tempDirArg = commandTail + 4;
        }
    }

    // A name of 256 or more characters comes back cut to the buffer's size (without a NUL on
    // older systems); the kept part may name another file.
    const DWORD nameLength = GetModuleFileNameA(module, payloadPathBuffer, kPathBufferSize);
    payloadPathBuffer[kPathBufferSize - 1] = '\0';
    refusedPathError = nameLength >= static_cast<DWORD>(kPathBufferSize) ? ERROR_FILENAME_EXCED_RANGE : 0;
    runPayloadOffset = ReadStoredPayloadOffset();

    char* mark = std::strchr(commandTail, 0x7F);
    if (mark != nullptr) TakeForeignPayload(mark);
    return commandTail;
}

int OpenPayloadFile() {
    if (refusedPathError != 0) {
        stubContext.payloadFile = HFILE_ERROR;
        SetLastError(refusedPathError);
        ShowInitError(payloadPathBuffer);
        return 0;
    }
    stubContext.payloadFile = _lopen(payloadPathBuffer, OF_READ);
    if (stubContext.payloadFile < 0) {
        ShowInitError(payloadPathBuffer);
        return 0;
    }
    return 1;
}

void ReadPayloadHeader() {
    stubContext.payloadOffset = runPayloadOffset;
    stubContext.filePosition = runPayloadOffset;
    stubContext.payloadPath = payloadPathBuffer;
    const HFILE file = stubContext.payloadFile;
    _llseek(file, runPayloadOffset, FILE_BEGIN);

    // Short reads are not checked: what a read does not fill keeps its zero, and the
    // cleared text buffer keeps a NUL in its last byte, since the block is at most 255 bytes.
    uint8_t reserved = 0;
    _lread(file, &reserved, 1);
    _lread(file, stubContext.headerFlags, sizeof stubContext.headerFlags);
    _lread(file, stubContext.gradient, sizeof stubContext.gradient);
    _lread(file, stubContext.headerWords, sizeof stubContext.headerWords);
    _lread(file, stubContext.sizes, sizeof stubContext.sizes);
    uint8_t fontAndLength[3] = {stubContext.fontCharset, stubContext.fontPoints, stubContext.textsLength};
    _lread(file, fontAndLength, sizeof fontAndLength);
    stubContext.fontCharset = fontAndLength[0];
    stubContext.fontPoints = fontAndLength[1];
    stubContext.textsLength = fontAndLength[2];
    if (stubContext.headerFlags[3] & kNoSplashBit) stubContext.noSplash = 1;
    stubContext.texts = textBuffer;
    std::memset(textBuffer, 0, sizeof textBuffer);
    static_assert(sizeof textBuffer > 255, "the text block's length is one byte");
    if (stubContext.textsLength != 0) _lread(file, textBuffer, stubContext.textsLength);
}

int CheckFileLength() {
    const int32_t expected = stubContext.sizes[13];
    if (expected == 0) return 1;
    const HFILE file = stubContext.payloadFile;
    const LONG position = _llseek(file, 0, FILE_CURRENT);
    const LONG length = _llseek(file, 0, FILE_END);
    _llseek(file, position, FILE_BEGIN);
    if (length == expected) return 1;
    // "File size expected=" and ", size returned=" with two 11-character numbers: 58.
    char message[64];
    wsprintfA(message, "File size expected=%ld, size returned=%ld.", static_cast<long>(expected),
              static_cast<long>(length));
    ShowInitError(message);
    return 0;
}
