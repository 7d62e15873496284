// The background window's gradient, read back pixel by pixel, and the engine's drawing after it.
#include "tests/win/window_test_support.h"

#include <string>

using namespace wintest;

namespace {

// Each call of the engine's drawing hook, with the palette that was selected into its device
// context at the moment of the call.
struct GraphicsCall {
    HWND window;
    HDC dc;
    HGDIOBJ selectedPalette;
};
std::vector<GraphicsCall> graphicsCalls;
// Written at (0,0) by the hook; if it is still there after the paint, the engine drew after the
// bands and nothing painted over it.
constexpr COLORREF kEngineMark = RGB(1, 2, 3);

void STUBCALL DisplayGraphicsHook(WindowHandle window, DeviceContext dc) {
    graphicsCalls.push_back({window, dc, GetCurrentObject(dc, OBJ_PAL)});
    SetPixel(dc, 0, 0, kEngineMark);
}

// SetUp and TearDown both reset the record, so hooks, palette and gradient from one test never
// reach the next; the window is destroyed before the held palette is deleted.
class BackgroundPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRecord();
        EnsureStubClass();
        graphicsCalls.clear();
    }
    void TearDown() override {
        DestroyAndDrain(window_);
        if (stubContext.palette) DeleteObject(stubContext.palette);
        ResetRecord();
    }
    // A background window of the given client height, shown and painted once.
    void Paint(int height) {
        // backgroundWindow is set before the paint so that the paint handler treats this window as
        // the background.
        window_ = ShowClassWindow(0, 0, kWidth, height);
        backgroundWindow = window_;
        ShowAndPaint(window_);
    }
    // Start red, green, blue, then the per-band change of each, in the order the record's gradient
    // holds them.
    void SetGradient(int16_t r, int16_t g, int16_t b, int16_t dr, int16_t dg, int16_t db) {
        const int16_t values[6] = {r, g, b, dr, dg, db};
        std::copy(values, values + 6, stubContext.gradient);
    }
    // Reads the rightmost column, away from (0,0) where DisplayGraphicsHook leaves its mark.
    COLORREF Row(int y) { return PixelAt(window_, kWidth - 1, y); }
    static constexpr int kWidth = 40;
    HWND window_ = nullptr;
};

TEST_F(BackgroundPaintTest, BandColoursTruncateAndClamp) {
    // One row per band: red 200 + 100 clamps from band 53, green -50 stays 0, blue 255 - 255
    // truncates toward zero.
    SetGradient(200, -50, 255, 100, 0, -255);
    Paint(96);
    EXPECT_EQ(stubContext.clientWidth, kWidth);
    EXPECT_EQ(stubContext.clientHeight, 96);
    const struct {
        int band;
        COLORREF colour;
    } expected[] = {
        {0, RGB(200, 0, 255)}, {1, RGB(201, 0, 253)},  {52, RGB(254, 0, 116)},
        {53, RGB(255, 0, 113)}, {94, RGB(255, 0, 3)}, {95, RGB(255, 0, 0)},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Row(e.band), e.colour) << "band " << e.band;
    }
    // Every row across the whole width.
    for (int x = 0; x < kWidth; x += 13) {
        EXPECT_EQ(PixelAt(window_, x, 95), RGB(255, 0, 0));
    }
}

// With 480 rows the 96 bands get 5 rows each. Blue at band 2 is 255 - 5.37, truncated to 250.
TEST_F(BackgroundPaintTest, BandLimitsFollowTheClientHeight) {
    SetGradient(0, 0, 255, 0, 0, -255);
    Paint(480);
    // Band i covers rows 5i to 5i + 4.
    EXPECT_EQ(Row(0), RGB(0, 0, 255));
    EXPECT_EQ(Row(4), RGB(0, 0, 255));
    EXPECT_EQ(Row(5), RGB(0, 0, 253));
    EXPECT_EQ(Row(9), RGB(0, 0, 253));
    EXPECT_EQ(Row(10), RGB(0, 0, 250));
    EXPECT_EQ(Row(474), RGB(0, 0, 3));
    EXPECT_EQ(Row(475), RGB(0, 0, 0));
    EXPECT_EQ(Row(479), RGB(0, 0, 0));
    // Every row must match the first row of its band, so no band is off by a row anywhere in the
    // window.
    for (int y = 0; y < 480; ++y) {
        ASSERT_EQ(Row(y), Row(y / 5 * 5)) << "row " << y;
    }
}

int brushesMade = 0;
decltype(&CreateSolidBrush) realCreateSolidBrush;
// The import patch reroutes the call here, and the spy forwards to the saved original, so drawing
// still happens while brushes are counted.
HBRUSH WINAPI CreateSolidBrushSpy(COLORREF colour) {
    ++brushesMade;
    return realCreateSolidBrush(colour);
}

// Rows above the client area are clipped, so the band limits show only in the calls.
struct BandCall {
    int x, y, width, height;
};
std::vector<BandCall> bandCalls;
decltype(&PatBlt) realPatBlt;
// Only PATCOPY is expected, because each band is filled with its selected brush and nothing else.
BOOL WINAPI PatBltSpy(HDC dc, int x, int y, int width, int height, DWORD rop) {
    bandCalls.push_back({x, y, width, height});
    EXPECT_EQ(rop, static_cast<DWORD>(PATCOPY));
    return realPatBlt(dc, x, y, width, height, rop);
}

TEST_F(BackgroundPaintTest, ShortClientAreaGivesEmptyBands) {
    // 50 rows: band 0 lies above the client area, band 1 is row 0, band 2 is empty, band 3 is
    // row 1, and band 95 ends at row 50. Empty bands still make their brush.
    ImportPatch patch("gdi32.dll", "CreateSolidBrush", reinterpret_cast<void*>(CreateSolidBrushSpy));
    realCreateSolidBrush = reinterpret_cast<decltype(&CreateSolidBrush)>(patch.original());
    ImportPatch patBlt("gdi32.dll", "PatBlt", reinterpret_cast<void*>(PatBltSpy));
    realPatBlt = reinterpret_cast<decltype(&PatBlt)>(patBlt.original());
    bandCalls.clear();
    SetGradient(0, 0, 255, 0, 0, -255);
    Paint(50);
    // One brush and one PatBlt per band, 96 in all, even for bands with zero height.
    EXPECT_EQ(brushesMade, 96);
    ASSERT_EQ(bandCalls.size(), 96u);
    const struct {
        int band, y, height;
    } limits[] = {{0, -1, 1}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}, {95, 49, 1}};
    for (const auto& l : limits) {
        SCOPED_TRACE(l.band);
        EXPECT_EQ(bandCalls[l.band].x, 0);
        EXPECT_EQ(bandCalls[l.band].y, l.y);
        EXPECT_EQ(bandCalls[l.band].width, kWidth);
        EXPECT_EQ(bandCalls[l.band].height, l.height);
    }
    // Row 1 shows band 3, 255 - 765/95 = 247, since band 2 has no rows and cannot cover it.
    EXPECT_EQ(Row(0), RGB(0, 0, 253));
    EXPECT_EQ(Row(1), RGB(0, 0, 247));
    EXPECT_EQ(Row(49), RGB(0, 0, 0));
}

TEST_F(BackgroundPaintTest, HeldPaletteGivesEntryIPerBand) {
    struct {
        WORD version, count;
        PALETTEENTRY entries[96];
    } description{0x300, 96, {}};
    // Each entry differs, so a band showing the wrong entry would not pass.
    for (int i = 0; i < 96; ++i) {
        description.entries[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i),
                                  static_cast<BYTE>(2 * i), 0};
    }
    stubContext.palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&description));
    ASSERT_NE(stubContext.palette, nullptr);
    // A flat gradient of 10 everywhere; the rows still show the palette entries, so a held palette
    // overrides the gradient.
    SetGradient(10, 10, 10, 0, 0, 0);
    stubContext.displayGraphics = DisplayGraphicsHook;
    Paint(96);
    for (int i = 0; i < 96; ++i) {
        EXPECT_EQ(Row(i), RGB(i, 255 - i, 2 * i)) << "band " << i;
    }
    // The engine draws after the bands, with the launcher's palette already selected out.
    ASSERT_EQ(graphicsCalls.size(), 1u);
    EXPECT_EQ(graphicsCalls[0].window, window_);
    // The hook saw some other palette selected, so the held one had already been swapped out
    // before the engine drew.
    EXPECT_NE(graphicsCalls[0].selectedPalette, stubContext.palette);
    EXPECT_EQ(PixelAt(window_, 0, 0), kEngineMark);
}

// The palette calls of a paint, and where the engine's drawing falls among them.
std::vector<std::string> paintSteps;
// replacedPalette captures whatever the held palette displaced. Selecting it again afterwards is
// logged as "replaced", which shows the original palette was put back.
HPALETTE heldPalette, replacedPalette;
decltype(&SelectPalette) realSelectPalette;
HPALETTE WINAPI SelectPaletteSpy(HDC dc, HPALETTE palette, BOOL background) {
    const char* which = palette == heldPalette       ? "held"
                        : palette == replacedPalette ? "replaced"
                                                     : "other";
    paintSteps.push_back(std::string("select ") + which +
                         (background ? " as background" : " as foreground"));
    HPALETTE previous = realSelectPalette(dc, palette, background);
    // Only a selection of the held palette updates replacedPalette; the restoring call returns the
    // held palette, which must not overwrite it.
    if (palette == heldPalette) replacedPalette = previous;
    return previous;
}
decltype(&RealizePalette) realRealizePalette;
UINT WINAPI RealizePaletteSpy(HDC dc) {
    paintSteps.push_back("realize");
    return realRealizePalette(dc);
}
decltype(&BeginPaint) realBeginPaint;
HDC WINAPI BeginPaintSpy(HWND window, PAINTSTRUCT* paint) {
    paintSteps.push_back("begin");
    return realBeginPaint(window, paint);
}
decltype(&EndPaint) realEndPaint;
BOOL WINAPI EndPaintSpy(HWND window, const PAINTSTRUCT* paint) {
    paintSteps.push_back("end");
    return realEndPaint(window, paint);
}
void STUBCALL DisplayGraphicsStep(WindowHandle, DeviceContext) { paintSteps.push_back("engine"); }

TEST_F(BackgroundPaintTest, PaletteIsRealisedThenSelectedOutBeforeTheEngineDraws) {
    ImportPatch select("gdi32.dll", "SelectPalette", reinterpret_cast<void*>(SelectPaletteSpy));
    realSelectPalette = reinterpret_cast<decltype(&SelectPalette)>(select.original());
    ImportPatch realize("gdi32.dll", "RealizePalette", reinterpret_cast<void*>(RealizePaletteSpy));
    realRealizePalette = reinterpret_cast<decltype(&RealizePalette)>(realize.original());
    ImportPatch begin("user32.dll", "BeginPaint", reinterpret_cast<void*>(BeginPaintSpy));
    realBeginPaint = reinterpret_cast<decltype(&BeginPaint)>(begin.original());
    ImportPatch end("user32.dll", "EndPaint", reinterpret_cast<void*>(EndPaintSpy));
    realEndPaint = reinterpret_cast<decltype(&EndPaint)>(end.original());

    struct {
        WORD version, count;
        PALETTEENTRY entries[1];
    } description{0x300, 1, {{9, 9, 9, 0}}};
    heldPalette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&description));
    ASSERT_NE(heldPalette, nullptr);
    stubContext.palette = heldPalette;
    stubContext.displayGraphics = DisplayGraphicsStep;
    // The same four steps begin every paint, whether bands are skipped or the window is the
    // splash.
    const std::vector<std::string> selectedOut = {
        "begin", "select held as foreground", "realize", "select replaced as background"};
    const struct {
        const char* name;
        bool splash;
        uint8_t paintFlags;
        bool engineDraws;
    } cases[] = {
        {"background", false, 0, true},
        {"background, bands skipped", false, 0x01, true},  // paintFlags bit 0
        {"splash", true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stubContext.paintFlags = c.paintFlags;
        paintSteps.clear();
        replacedPalette = nullptr;
        window_ = ShowClassWindow(0, 0, kWidth, 96);
        backgroundWindow = window_;
        // When the painted window is also the splash window, the engine hook is not called.
        stubContext.splashWindow = c.splash ? window_ : nullptr;
        ShowAndPaint(window_);
        std::vector<std::string> expected = selectedOut;
        if (c.engineDraws) expected.push_back("engine");
        expected.push_back("end");
        EXPECT_EQ(paintSteps, expected);
        DestroyAndDrain(window_);
        window_ = nullptr;
    }
}

TEST_F(BackgroundPaintTest, PaintFlagsSkipTheBandsButNotTheEngine) {
    SetGradient(0, 200, 0, 0, 0, 0);
    stubContext.displayGraphics = DisplayGraphicsHook;
    Paint(96);
    ASSERT_EQ(Row(50), RGB(0, 200, 0));

    // Bit 0 or bit 1 skips the bands. Zeroing the client size first shows that the paint still
    // records 40 x 96. The changed gradient would turn row 50 blue if the bands were drawn, and it
    // stays green.
    for (uint8_t flags : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(flags));
        stubContext.paintFlags = flags;
        SetGradient(0, 0, 200, 0, 0, 0);
        stubContext.clientWidth = 0;
        stubContext.clientHeight = 0;
        graphicsCalls.clear();
        // Erasing is requested, yet row 50 keeps its old colour, so nothing erases the background
        // either.
        InvalidateRect(window_, nullptr, TRUE);
        UpdateWindow(window_);
        EXPECT_EQ(Row(50), RGB(0, 200, 0));  // nothing drawn, nothing erased
        EXPECT_EQ(stubContext.clientWidth, kWidth);
        EXPECT_EQ(stubContext.clientHeight, 96);
        EXPECT_EQ(graphicsCalls.size(), 1u);
    }
    // Bits above 1 do not stop the bands.
    stubContext.paintFlags = 0xFC;
    InvalidateRect(window_, nullptr, TRUE);
    UpdateWindow(window_);
    EXPECT_EQ(Row(50), RGB(0, 0, 200));
}

TEST_F(BackgroundPaintTest, WithoutHooksThePaintEndsAfterTheBands) {
    SetGradient(30, 60, 90, 0, 0, 0);
    Paint(96);
    // With no palette and no drawing hook, (0,0) keeps its band colour, because nothing draws
    // after the bands.
    EXPECT_EQ(PixelAt(window_, 0, 0), RGB(30, 60, 90));
    EXPECT_EQ(Row(95), RGB(30, 60, 90));
}

}  // namespace
