// The background window, placed by the header's window mode and the switches, and the
// splash window with its palette and timer.
#include <windows.h>

#include "launcher/launcher.h"
#include "launcher/splash_data.h"

namespace {

constexpr DWORD kPopupBackgroundStyle = WS_POPUP | WS_THICKFRAME;  // 0x80040000
// Deliberately without WS_MINIMIZEBOX, hence not WS_OVERLAPPEDWINDOW.
constexpr DWORD kCaptionBackgroundStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
constexpr DWORD kSplashStyle = WS_POPUP | WS_VISIBLE;
constexpr UINT kSplashTimerPeriod = 3000;
constexpr WORD kPaletteVersion = 0x300;
static_assert(kPopupBackgroundStyle == 0x80040000 && kCaptionBackgroundStyle == 0x00CD0000);

void PlaceBackgroundWindow(int32_t width, int32_t height) {
    HWND window = backgroundWindow;
    const UINT mode = stubContext.headerFlags[0] & kWindowModeMask;
    const bool noSplash = stubContext.noSplash != 0;
    if (stubContext.silentMode) {
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER);
    } else if (stubContext.hiddenMode) {
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER);
        ShowWindow(window, SW_HIDE);
    } else if (mode == 0 && noSplash) {
        ShowWindow(window, SW_SHOWMAXIMIZED);
    } else if (mode == 0) {
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(window, SW_HIDE);
    } else if (mode == 1) {
        const int32_t threeQuarters = height * 3 / 4;
        stubContext.clientHeight = threeQuarters;
        SetWindowPos(window, nullptr, 0, 0, width, threeQuarters, SWP_NOZORDER);
        ShowWindow(window, noSplash ? SW_SHOW : SW_HIDE);
    } else if (mode == 2) {
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER);
    }
    // Mode 3: the engine alone sizes and shows the window.
}

// Halves a signed difference with the quotient truncated toward zero.
int32_t CentreOffset(int32_t outer, int32_t inner) {
    return static_cast<int32_t>((static_cast<int64_t>(outer) - inner) / 2);
}

}  // namespace

void CreateSplashPalette(const uint8_t* bitmap) {
    // The only bitmap handed here is the splash bitmap, whose block size the record gives.
    const uint32_t blockSize = SplashBlockSize();
    SplashHeader header;
    if (!ReadSplashHeader(bitmap, blockSize, &header) || header.bitCount > 8) return;
    const uint32_t count = 1u << header.bitCount;

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8 + 4 * count);
    if (!block) return;
    auto* description = static_cast<LOGPALETTE*>(GlobalLock(block));
    if (description) {
        description->palVersion = kPaletteVersion;
        description->palNumEntries = static_cast<WORD>(count);
        // Entries are read from directly behind a 40-byte header, whatever biSize says; those
        // that would lie past the bitmap's block stay black.
        for (uint32_t i = 0; i < count && kBitmapHeaderSize + 4 * (i + 1) <= blockSize; ++i) {
            const uint8_t* quad = bitmap + kBitmapHeaderSize + 4 * i;
            description->palPalEntry[i] = PALETTEENTRY{quad[2], quad[1], quad[0], 0};
        }
        stubContext.palette = CreatePalette(description);
        GlobalUnlock(block);
    }
    GlobalFree(block);
}

int CreateStubWindows(HINSTANCE instance) {
    const DWORD style = (stubContext.headerFlags[0] & kCaptionStyleBit) ? kCaptionBackgroundStyle
                                                                        : kPopupBackgroundStyle;
    backgroundWindow = CreateWindowExA(0, kWindowClassName, " ", style, CW_USEDEFAULT, 0,
                                       CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    if (!backgroundWindow) return 0;

    HDC screen = GetDC(backgroundWindow);
    stubContext.clientWidth = GetDeviceCaps(screen, HORZRES);
    stubContext.clientHeight = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(backgroundWindow, screen);

    PlaceBackgroundWindow(stubContext.clientWidth, stubContext.clientHeight);
    ReadClientSize();
    UpdateWindow(backgroundWindow);

    if (stubContext.silentMode || stubContext.noSplash) return 1;
    // A splash whose bitmap is missing or too short for its header is left out, as if the
    // header had announced none.
    SplashHeader header;
    if (!ReadSplashHeader(stubContext.splashBitmap, SplashBlockSize(), &header)) return 1;

    CreateSplashPalette(stubContext.splashBitmap);
    char title[kPathBufferSize];
    CopySplashText(1, title);
    HWND splash = CreateWindowExA(0, kWindowClassName, title, kSplashStyle, CW_USEDEFAULT, 100,
                                  CW_USEDEFAULT, 100, nullptr, nullptr, instance, nullptr);
    stubContext.splashWindow = splash;
    if (!splash) {
        // Without a splash the run goes on as if none had been due: no palette would be
        // taken down with it, and no timer would ever clear splashShowing.
        if (stubContext.palette) {
            DeleteObject(stubContext.palette);
            stubContext.palette = nullptr;
        }
        return 1;
    }

    SetWindowPos(splash, nullptr, CentreOffset(stubContext.clientWidth, header.width),
                 CentreOffset(stubContext.clientHeight, header.height), header.width,
                 header.height, SWP_NOZORDER);
    UpdateWindow(splash);
    stubContext.splashShowing = 1;
    SetTimer(splash, kSplashTimerId, kSplashTimerPeriod, nullptr);
    return 1;
}
