// The background window's gradient, read back pixel by pixel, and the engine's drawing after it.
#include "tests/win/window_test_support.h"

using namespace wintest;

namespace {

struct GraphicsCall {
    HWND window;
    HDC dc;
    HGDIOBJ selectedPalette;
};
std::vector<GraphicsCall> graphicsCalls;
constexpr COLORREF kEngineMark = RGB(1, 2, 3);

void STUBCALL DisplayGraphicsHook(WindowHandle window, DeviceContext dc) {
    graphicsCalls.push_back({window, dc, GetCurrentObject(dc, OBJ_PAL)});
    SetPixel(dc, 0, 0, kEngineMark);
}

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
        window_ = ShowClassWindow(0, 0, kWidth, height);
        backgroundWindow = window_;
        ShowAndPaint(window_);
    }
    void SetGradient(int16_t r, int16_t g, int16_t b, int16_t dr, int16_t dg, int16_t db) {
        const int16_t values[6] = {r, g, b, dr, dg, db};
        std::copy(values, values + 6, stubContext.gradient);
    }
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
    for (int y = 0; y < 480; ++y) {
        ASSERT_EQ(Row(y), Row(y / 5 * 5)) << "row " << y;
    }
}

int brushesMade = 0;
decltype(&CreateSolidBrush) realCreateSolidBrush;
HBRUSH WINAPI CreateSolidBrushSpy(COLORREF colour) {
    ++brushesMade;
    return realCreateSolidBrush(colour);
}

TEST_F(BackgroundPaintTest, ShortClientAreaGivesEmptyBands) {
    // 50 rows: band 0 lies above the client area, band 1 is row 0, band 2 is empty, band 3 is
    // row 1, and band 95 ends at row 50. Empty bands still make their brush.
    ImportPatch patch("gdi32.dll", "CreateSolidBrush", reinterpret_cast<void*>(CreateSolidBrushSpy));
    realCreateSolidBrush = reinterpret_cast<decltype(&CreateSolidBrush)>(patch.original());
    SetGradient(0, 0, 255, 0, 0, -255);
    Paint(50);
    EXPECT_EQ(brushesMade, 96);
    EXPECT_EQ(Row(0), RGB(0, 0, 253));
    EXPECT_EQ(Row(1), RGB(0, 0, 247));
    EXPECT_EQ(Row(49), RGB(0, 0, 0));
}

TEST_F(BackgroundPaintTest, HeldPaletteGivesEntryIPerBand) {
    struct {
        WORD version, count;
        PALETTEENTRY entries[96];
    } description{0x300, 96, {}};
    for (int i = 0; i < 96; ++i) {
        description.entries[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i),
                                  static_cast<BYTE>(2 * i), 0};
    }
    stubContext.palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&description));
    ASSERT_NE(stubContext.palette, nullptr);
    SetGradient(10, 10, 10, 0, 0, 0);
    stubContext.displayGraphics = DisplayGraphicsHook;
    Paint(96);
    for (int i = 0; i < 96; ++i) {
        EXPECT_EQ(Row(i), RGB(i, 255 - i, 2 * i)) << "band " << i;
    }
    // The engine draws after the bands, with the launcher's palette already selected out.
    ASSERT_EQ(graphicsCalls.size(), 1u);
    EXPECT_EQ(graphicsCalls[0].window, window_);
    EXPECT_NE(graphicsCalls[0].selectedPalette, stubContext.palette);
    EXPECT_EQ(PixelAt(window_, 0, 0), kEngineMark);
}

TEST_F(BackgroundPaintTest, PaintFlagsSkipTheBandsButNotTheEngine) {
    SetGradient(0, 200, 0, 0, 0, 0);
    stubContext.displayGraphics = DisplayGraphicsHook;
    Paint(96);
    ASSERT_EQ(Row(50), RGB(0, 200, 0));

    for (uint8_t flags : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(flags));
        stubContext.paintFlags = flags;
        SetGradient(0, 0, 200, 0, 0, 0);
        stubContext.clientWidth = 0;
        stubContext.clientHeight = 0;
        graphicsCalls.clear();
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
    EXPECT_EQ(PixelAt(window_, 0, 0), RGB(30, 60, 90));
    EXPECT_EQ(Row(95), RGB(30, 60, 90));
}

}  // namespace
