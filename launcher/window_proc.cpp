// The launcher's window class and its one window procedure, for the background and the
// splash window alike. The procedure keeps no state: everything lives in the record.
#include <windows.h>

#include "launcher/launcher.h"
#include "launcher/splash_data.h"

namespace {

// Resource number of the class icon, loaded from the launcher's own module in RegisterStubClass.
constexpr int kIconResource = 108;
// The background gradient is drawn as this many horizontal bands; with a palette held, band i uses
// palette entry i, so entries 0 to 95 are the ones shown.
constexpr int kBandCount = 96;
// Media windows report their mode with MCIWNDM_NOTIFYMODE; 525 is MCI_MODE_STOP.
constexpr UINT kMciWndNotifyMode = WM_USER + 200;
constexpr LPARAM kMciModeStop = 525;
// Sent back to a stopped media window when kPaintReplayMedia is set; otherwise the window is sent
// WM_CLOSE.
constexpr UINT kMciPlay = 0x0806;

// Start plus a scaled delta can leave 0..255: 200 + 100 gives 300, drawn as 255.
int32_t ClampColour(int32_t c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }

// Draws the bitmap at its own size at the origin, then, unless the no-text bit is set, the title
// in white at (8,6) and the message centred and word-wrapped in the lower half, in a bold font
// named by text 0; draws nothing when the header cannot be read.
void PaintSplash(HDC dc) {
    SplashHeader header;
    const uint32_t blockSize = SplashBlockSize();
    if (!ReadSplashHeader(stubContext.splashBitmap, blockSize, &header)) return;

    char face[kPathBufferSize], title[kPathBufferSize], message[kPathBufferSize];
    CopySplashText(0, face);
    const int titleLength = CopySplashText(1, title);
    CopySplashText(2, message);

    // A negative height asks for character height in pixels: 10 points at 96 dpi gives -MulDiv(10,
    // 96, 72) = -13.
    const int height = -MulDiv(stubContext.fontPoints, GetDeviceCaps(dc, LOGPIXELSY), 72);
    HFONT font = CreateFontA(height, 0, 0, 0, FW_BOLD, 0, 0, 0, stubContext.fontCharset, 0, 0, 0,
                             0, face);

    // A zero offset skips the picture; the text below is still drawn.
    if (uint32_t bits = SplashBitsOffset(header, blockSize)) {
        const uint8_t* bitmap = stubContext.splashBitmap;
        StretchDIBits(dc, 0, 0, header.width, header.height, 0, 0, header.width, header.height,
                      bitmap + bits, reinterpret_cast<const BITMAPINFO*>(bitmap), DIB_RGB_COLORS,
                      SRCCOPY);
    }

    // The old font goes back before the new one is deleted, as a font still selected into a DC
    // must not be deleted.
    HGDIOBJ previousFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    if (!(stubContext.headerFlags[3] & kSplashNoTextBit)) {
        TextOutA(dc, 8, 6, title, titleLength);
        // 32-bit wrapping, as the header's own values may be anything.
        RECT area{8, header.height / 2,
                  static_cast<LONG>(static_cast<uint32_t>(header.width) - 8u), header.height};
        DrawTextA(dc, message, -1, &area, DT_CENTER | DT_WORDBREAK);
    }
    SelectObject(dc, previousFont);
    DeleteObject(font);
}

// Refreshes the cached client size, then fills the client width with bands stepping from
// gradient[0..2] by gradient[3..5]; either no-gradient flag leaves the area unpainted.
void PaintBackground(HDC dc) {
    ReadClientSize();
    if (stubContext.paintFlags & (kPaintNoGradient | kPaintNoGradientToo)) return;

    const int32_t clientHeight = stubContext.clientHeight;
    int32_t top = -1;  // band 0 starts one row above the client area
    for (int32_t i = 0; i < kBandCount; ++i) {
        // 64-bit product so (i + 1) * height cannot overflow; with height 480, band 0 ends at row
        // 5 and band 95 at row 480, so the last band reaches the bottom.
        const int32_t bottom =
            static_cast<int32_t>(static_cast<int64_t>(i + 1) * clientHeight / kBandCount);
        int32_t c[3];
        for (int k = 0; k < 3; ++k) {
            const int32_t start = stubContext.gradient[k];
            const int32_t delta = stubContext.gradient[k + 3];
            // Band 0 gets the start colour, band 95 start plus the whole delta: start 0, delta 255
            // gives band 48 the value 255 * 48 / 95 = 128.
            c[k] = ClampColour(start + delta * i / (kBandCount - 1));
        }
        // With a palette held, band i shows palette entry i, whatever the gradient says.
        const COLORREF colour = stubContext.palette ? PALETTEINDEX(i) : RGB(c[0], c[1], c[2]);
        HBRUSH brush = CreateSolidBrush(colour);
        HGDIOBJ previous = SelectObject(dc, brush);
        // Height bottom - top joins each band to the previous one with no gap or overlap.
        PatBlt(dc, 0, top, stubContext.clientWidth, bottom - top, PATCOPY);
        SelectObject(dc, previous);
        DeleteObject(brush);
        top = bottom;
    }
}

// With a palette held it is selected and realized while drawing, and restored before the
// displayGraphics hook, when bound, draws over the background; the splash window never reaches
// that hook.
LRESULT Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    const bool isSplash = window == stubContext.splashWindow;
    HPALETTE held = stubContext.palette;
    HPALETTE previous = nullptr;
    if (held) {
        previous = SelectPalette(dc, held, FALSE);
        RealizePalette(dc);
    }
    if (isSplash) {
        // A splash with no bitmap stays unpainted; WM_ERASEBKGND is swallowed, so nothing is
        // erased either.
        if (stubContext.splashBitmap) PaintSplash(dc);
    } else {
        PaintBackground(dc);
    }
    // Restored as a background palette so the previous one does not take the foreground.
    if (held) SelectPalette(dc, previous, TRUE);
    if (!isSplash && stubContext.displayGraphics) stubContext.displayGraphics(window, dc);
    EndPaint(window, &paint);
    return 0;
}

// Uses the engine's palette when stored, else the record's splash palette; repaints the window
// when any entry changed and returns the count realized, 0 with neither palette.
LRESULT RealizeRecordPalette(HWND window) {
    HPALETTE palette = stubContext.enginePalette ? stubContext.enginePalette : stubContext.palette;
    if (!palette) return 0;
    HDC dc = GetDC(window);
    HPALETTE previous = SelectPalette(dc, palette, FALSE);
    UINT realized = RealizePalette(dc);
    if (realized) InvalidateRect(window, nullptr, TRUE);
    SelectPalette(dc, previous, TRUE);
    RealizePalette(dc);
    ReleaseDC(window, dc);
    return realized;
}

LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Destroying any window of this class, the splash included, posts WM_QUIT with code 0.
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        // The bands depend on the client height, so a resize repaints everything.
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_PAINT:
        return Paint(window);
    case WM_ERASEBKGND:
        return 1;
    case WM_SYSCOMMAND:
        // Only the plain close command; the low four bits belong to the system.
        if (wParam != SC_CLOSE) break;
        // Only the abort flag is raised; returning 0 keeps DefWindowProcA from closing the window.
        stubContext.abortFlag = 1;
        return 0;
    case WM_TIMER:
        // Any tick on the splash window ends its showing; on the background, kSplashTimerId ends
        // the pending delay and any other timer calls updateScreen(0) when bound.
        if (window == stubContext.splashWindow) {
            stubContext.splashShowing = 0;
        } else if (wParam == kSplashTimerId) {
            stubContext.delayPending = 0;
        } else if (stubContext.updateScreen) {
            stubContext.updateScreen(0);
        }
        return 0;
    case WM_QUERYNEWPALETTE:
        return RealizeRecordPalette(window);
    case WM_PALETTECHANGED:
        // Ignoring the change this window caused keeps it from realizing again in reply to itself.
        if (reinterpret_cast<HWND>(wParam) == window) return 0;
        return RealizeRecordPalette(window);
    case WM_USER + 1:
    case WM_USER + 2:
        // Both private messages go unchanged to the handleFtp hook when bound, and are dropped
        // otherwise.
        if (stubContext.handleFtp) stubContext.handleFtp(message, wParam, lParam);
        return 0;
    case kMciWndNotifyMode:
        if (lParam == kMciModeStop) {
            const UINT command = (stubContext.paintFlags & kPaintReplayMedia) ? kMciPlay : WM_CLOSE;
            // The media window's handle arrives in wParam.
            SendMessageA(reinterpret_cast<HWND>(wParam), command, 0, 0);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// One class serves both windows; returns the class atom, 0 on failure.
uint32_t RegisterStubClass(HINSTANCE instance) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kWindowClassName;
    return RegisterClassA(&windowClass);
}

void ReadClientSize() {
    RECT client;
    // A background window that is already gone keeps the last size it had.
    if (!GetClientRect(backgroundWindow, &client)) return;
    stubContext.clientWidth = client.right;
    stubContext.clientHeight = client.bottom;
}

extern "C" LRESULT STUBCALL MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // DWARF-2 unwinding cannot cross the system's callback frames.
    try {
        return Dispatch(window, message, wParam, lParam);
    } catch (...) {
        // Every exception is swallowed and the message reported as handled with 0.
        return 0;
    }
}
