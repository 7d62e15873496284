// The one record that the launcher fills and hands to the installation engine by address.
// The engine reads and writes the fixed part (+0x00 to +0xc3) by offset, so every field's
// offset and width below is binding; the static_asserts pin them in both builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct StubContext;

// The engine's entry point and hooks, and the launcher routines that the engine calls
// through the record. All use the library-entry calling convention (callee pops), so a hook
// declared void here may still return a value: the launcher never looks at it.
//
// The engine library (Zarn0132.dll) is looked up by these export names: "ZarnMain",
// "UpdateScreen", "DisplayGraphics", "DiskPrompt", "FileWrite", "HandleFtp". ZarnMain and
// FileWrite are required; each of the other four may be missing, and every caller then
// skips it (their fields stay null).
using ExtractItemFn = int32_t(STUBCALL*)(FileHandle input, FileHandle output, int32_t storedSize,
                                         uint32_t* crcOut);
using UpdateCrcFn = uint32_t(STUBCALL*)(const void* buffer, uint32_t length);
// FileWrite: (file handle of the sink, bytes, count of 1 to 32768). Relied on: the result is
// the number of bytes written; any other value is a short write (errorCode 1, abortFlag 1).
using FileWriteFn = uint32_t(STUBCALL*)(FileHandle file, const void* buffer, uint32_t count);
// UpdateScreen: 1 before each Deflate block of an item, 0 at each tick of a timer other
// than 8297 on a launcher window but the splash. Called only once bound; nothing relied on.
using UpdateScreenFn = void(STUBCALL*)(int32_t reason);
// DisplayGraphics: (window, its paint device context) at the end of painting a launcher
// window other than the splash. Nothing relied on.
using DisplayGraphicsFn = void(STUBCALL*)(WindowHandle window, DeviceContext dc);
// HandleFtp: WM_USER+1 and WM_USER+2 with wParam and lParam as received. Nothing relied on.
using HandleFtpFn = void(STUBCALL*)(uint32_t message, uintptr_t wParam, intptr_t lParam);
// DiskPrompt: (bytes of the item still unread, bytes of the failed read), signed; (0, 0)
// before a PKZIP-form item read from handle -1. Relied on: 0 means the record's payloadFile
// is open and filePosition - volumeBase is where reading goes on; anything else gives up.
using DiskPromptFn = int32_t(STUBCALL*)(int32_t stillToRead, int32_t wanted);
// ZarnMain: (the record, the command tail, exitAction set to 1, followUpCommand of 128
// bytes set empty, engineBuffer of 128 bytes neither set nor read), called once. Relied on:
// the low 16 bits of the result are the exit code; on return exitAction is 1 (nothing), 66
// (log off on the NT line, else restart) or another value (restart), and followUpCommand
// holds a NUL-terminated command line within its 128 bytes, or is empty. While it runs the
// engine owns the thread and its message loops; it takes the splash down itself.
using ZarnMainFn = int32_t(STUBCALL*)(StubContext* context, char* commandTail, int32_t* exitAction,
                                      char* followUpCommand, char* engineBuffer);

struct StubContext {
    // --- fixed part, reached by the engine ---
    WindowHandle mainWindow;           // +0x00
    WindowHandle splashWindow;         // +0x04
    ModuleHandle instance;             // +0x08
    int32_t filePosition;              // +0x0c
    int32_t volumeBase;                // +0x10
    int32_t payloadOffset;             // +0x14
    uint32_t countedBytes;             // +0x18
    uint32_t writtenBytes;             // +0x1c
    FileHandle payloadFile;            // +0x20
    uint32_t abortFlag;                // +0x24
    uint8_t errorCode;                 // +0x28
    uint8_t reserved29[3];             // +0x29
    int32_t clientWidth;               // +0x2c
    int32_t clientHeight;              // +0x30
    uint32_t delayPending;             // +0x34
    uint32_t silentMode;               // +0x38
    uint32_t splashShowing;            // +0x3c
    uint8_t headerFlags[4];            // +0x40
    uint8_t paintFlags;                // +0x44
    uint8_t reserved45[3];             // +0x45
    PaletteHandle enginePalette;       // +0x48
    PaletteHandle palette;             // +0x4c
    uint32_t engineReservedA;          // +0x50
    int32_t sizes[16];                 // +0x54
    uint32_t headerWords[2];           // +0x94
    int16_t* gradientAddress;          // +0x9c
    MemHandle scriptHandle;            // +0xa0
    uint8_t* script;                   // +0xa4
    MemHandle splashHandle;            // +0xa8
    uint8_t* splashBitmap;             // +0xac
    uint8_t* memorySink;               // +0xb0
    char* payloadPath;                 // +0xb4
    ExtractItemFn extractItem;         // +0xb8
    UpdateCrcFn updateCrc;             // +0xbc
    uint32_t engineReservedB;          // +0xc0
    // --- the launcher's own part; the engine never reaches it ---
    DisplayGraphicsFn displayGraphics; // +0xc4
    UpdateScreenFn updateScreen;       // +0xc8
    uint32_t noSplash;                 // +0xcc
    FileWriteFn fileWrite;             // +0xd0
    char* tempDirArg;                  // +0xd4
    char* texts;                       // +0xd8
    uint8_t fontCharset;               // +0xdc
    uint8_t fontPoints;                // +0xdd
    uint8_t textsLength;               // +0xde
    uint8_t reservedDf;                // +0xdf
    HandleFtpFn handleFtp;             // +0xe0
    uint8_t reservedE4[12];            // +0xe4
    int16_t gradient[6];               // +0xf0
    uint32_t hiddenMode;               // +0xfc
    ZarnMainFn engineMain;             // +0x100
};

static_assert(offsetof(StubContext, mainWindow) == 0x00);
static_assert(offsetof(StubContext, splashWindow) == 0x04);
static_assert(offsetof(StubContext, instance) == 0x08);
static_assert(offsetof(StubContext, filePosition) == 0x0c);
static_assert(offsetof(StubContext, volumeBase) == 0x10);
static_assert(offsetof(StubContext, payloadOffset) == 0x14);
static_assert(offsetof(StubContext, countedBytes) == 0x18);
static_assert(offsetof(StubContext, writtenBytes) == 0x1c);
static_assert(offsetof(StubContext, payloadFile) == 0x20);
static_assert(offsetof(StubContext, abortFlag) == 0x24);
static_assert(offsetof(StubContext, errorCode) == 0x28);
static_assert(offsetof(StubContext, reserved29) == 0x29);
static_assert(offsetof(StubContext, clientWidth) == 0x2c);
static_assert(offsetof(StubContext, clientHeight) == 0x30);
static_assert(offsetof(StubContext, delayPending) == 0x34);
static_assert(offsetof(StubContext, silentMode) == 0x38);
static_assert(offsetof(StubContext, splashShowing) == 0x3c);
static_assert(offsetof(StubContext, headerFlags) == 0x40);
static_assert(offsetof(StubContext, paintFlags) == 0x44);
static_assert(offsetof(StubContext, reserved45) == 0x45);
static_assert(offsetof(StubContext, enginePalette) == 0x48);
static_assert(offsetof(StubContext, palette) == 0x4c);
static_assert(offsetof(StubContext, engineReservedA) == 0x50);
static_assert(offsetof(StubContext, sizes) == 0x54);
static_assert(offsetof(StubContext, headerWords) == 0x94);
static_assert(offsetof(StubContext, gradientAddress) == 0x9c);
static_assert(offsetof(StubContext, scriptHandle) == 0xa0);
static_assert(offsetof(StubContext, script) == 0xa4);
static_assert(offsetof(StubContext, splashHandle) == 0xa8);
static_assert(offsetof(StubContext, splashBitmap) == 0xac);
static_assert(offsetof(StubContext, memorySink) == 0xb0);
static_assert(offsetof(StubContext, payloadPath) == 0xb4);
static_assert(offsetof(StubContext, extractItem) == 0xb8);
static_assert(offsetof(StubContext, updateCrc) == 0xbc);
static_assert(offsetof(StubContext, engineReservedB) == 0xc0);
static_assert(offsetof(StubContext, displayGraphics) == 0xc4);
static_assert(offsetof(StubContext, updateScreen) == 0xc8);
static_assert(offsetof(StubContext, noSplash) == 0xcc);
static_assert(offsetof(StubContext, fileWrite) == 0xd0);
static_assert(offsetof(StubContext, tempDirArg) == 0xd4);
static_assert(offsetof(StubContext, texts) == 0xd8);
static_assert(offsetof(StubContext, fontCharset) == 0xdc);
static_assert(offsetof(StubContext, fontPoints) == 0xdd);
static_assert(offsetof(StubContext, textsLength) == 0xde);
static_assert(offsetof(StubContext, reservedDf) == 0xdf);
static_assert(offsetof(StubContext, handleFtp) == 0xe0);
static_assert(offsetof(StubContext, reservedE4) == 0xe4);
static_assert(offsetof(StubContext, gradient) == 0xf0);
static_assert(offsetof(StubContext, hiddenMode) == 0xfc);
static_assert(offsetof(StubContext, engineMain) == 0x100);
static_assert(sizeof(StubContext) == 0x104);

// Header flag bits that the launcher tests: (byte index in headerFlags, mask).
constexpr uint8_t kWindowModeMask = 0x03;     // byte 0, bits 0-1: background window mode 0..3
constexpr uint8_t kCaptionStyleBit = 0x08;    // byte 0, bit 3: captioned background window
constexpr uint8_t kPkzipItemsBit = 0x01;      // byte 1, bit 0: items in the PKZIP form
constexpr uint8_t kNoGradientAtStartBit = 0x10; // byte 1, bit 4: paintFlags bit 0 at start-up
constexpr uint8_t kCountBytesBit = 0x01;      // byte 2, bit 0: also count into countedBytes
constexpr uint8_t kNoSplashBit = 0x40;        // byte 3, bit 6: no splash window
constexpr uint8_t kSplashNoTextBit = 0x80;    // byte 3, bit 7: splash without title and message

// paintFlags bits.
constexpr uint8_t kPaintNoGradient = 0x01;    // set by the launcher or the engine
constexpr uint8_t kPaintNoGradientToo = 0x02; // the engine's second switch with the same effect
constexpr uint8_t kPaintReplayMedia = 0x04;   // replay a stopped media window instead of closing it

// The one record, zero-initialised at process start and never released.
extern StubContext stubContext;
// Beside the record, out of the engine's reach.
extern WindowHandle backgroundWindow;
extern DiskPromptFn diskPrompt;
