// CreateStubWindows and CreateSplashPalette: the background window's placement for every
// window mode and switch, the centred splash with its palette and timer, and the splashes
// that cannot be made.
#include "tests/win/window_test_support.h"

using namespace wintest;

namespace {

// The full-screen sizes in kPlacements, and the check that unplaced windows are not screen-wide,
// assume this display.
constexpr int kScreenWidth = 1024;  // the test display
constexpr int kScreenHeight = 768;

// Each test starts with a reset record, the stub class registered and a texts block. TearDown
// destroys whatever windows and palette are left.
class StubWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRecord();
        EnsureStubClass();
        // Two zero-ended strings and a closing zero. The second string, "Splash", is the title the
        // splash test expects.
        texts_ = std::make_unique<GuardedBytes>(std::vector<uint8_t>(
            {'T', 'a', 'h', 'o', 'm', 'a', 0, 'S', 'p', 'l', 'a', 's', 'h', 0, 0}));
        // Points into the fixture's block, so it stays valid for the whole test. Tests that call
        // ResetRecord set it again afterwards.
        stubContext.texts = reinterpret_cast<char*>(texts_->data());
    }
    void TearDown() override {
        DestroyAndDrain(stubContext.splashWindow);
        DestroyAndDrain(backgroundWindow);
        if (stubContext.palette) DeleteObject(stubContext.palette);
        ResetRecord();
    }
    // An 8-bit splash bitmap with a grey colour table.
    void UseBitmap(int32_t width, int32_t height, uint16_t bitCount = 8) {
        BitmapShape shape{width, height, bitCount};
        // Only bit counts up to 8 get a colour table, of 2^bitCount entries. Entry 0 is RGB(0, 10,
        // 20). For 8 bits, entry 128 has red 128 * 255 / 256 = 127.
        size_t entries = bitCount <= 8 ? size_t{1} << bitCount : 0;
        std::vector<COLORREF> table(entries);
        for (size_t i = 0; i < entries; ++i) {
            table[i] = RGB(i * 255 / entries, 10, 20);
        }
        // Rows are padded to 4 bytes. For example, 300 pixels at 8 bits give (2400 + 31) / 32 * 4
        // = 300 bytes. All pixels are zero, so every pixel uses table entry 0.
        size_t stride = (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
        auto bytes = MakeBitmap(shape, table, std::vector<uint8_t>(stride * height, 0));
        // The bitmap_ member keeps the block alive while the launcher uses it. A second call
        // replaces it, which frees the earlier block.
        bitmap_ = std::make_unique<GuardedBytes>(bytes);
        UseSplashBitmap(*bitmap_, bytes.size());
    }
    static RECT WindowRect(HWND window) {
        RECT r{};
        GetWindowRect(window, &r);
        return r;
    }
    static RECT ClientRect(HWND window) {
        RECT r{};
        GetClientRect(window, &r);
        return r;
    }
    std::unique_ptr<GuardedBytes> texts_, bitmap_;
};

struct PlacementCase {
    const char* name;
    uint8_t flags0;  // window mode and background style
    bool silent, hidden, noSplash;
    int width, height;  // expected window size at 0, 0; 0: not placed by the launcher
    bool visible, maximised, splash;
};

// Silent or hidden runs get a hidden, screen-sized background and no splash, even when one is due.
// A splash is made only when none of the three switches is set. The last case shows that the bits
// in 0xF4 leave mode 2's placement, and the uncaptioned style, unchanged.
const PlacementCase kPlacements[] = {
    {"silent, splash due", 0, true, false, false, kScreenWidth, kScreenHeight, false, false, false},
    {"hidden", 0, false, true, true, kScreenWidth, kScreenHeight, false, false, false},
    {"hidden, mode 1", 1, false, true, true, kScreenWidth, kScreenHeight, false, false, false},
    {"mode 0 without splash", 0, false, false, true, 0, 0, true, true, false},
    {"mode 0 with splash", 0, false, false, false, kScreenWidth, kScreenHeight, false, false, true},
    {"mode 1 without splash", 1, false, false, true, kScreenWidth, 576, true, false, false},
    {"mode 1 with splash", 1, false, false, false, kScreenWidth, 576, false, false, true},
    {"mode 2 without splash", 2, false, false, true, kScreenWidth, kScreenHeight, false, false, false},
    {"mode 2 with splash", 2, false, false, false, kScreenWidth, kScreenHeight, false, false, true},
    {"mode 3 with splash", 3, false, false, false, 0, 0, false, false, true},
    {"mode 1, captioned", 1 | 0x08, false, false, true, kScreenWidth, 576, true, false, false},
    {"mode 2, other bits", 2 | 0xF4, false, false, true, kScreenWidth, kScreenHeight, false, false, false},
};

TEST_F(StubWindowsTest, PlacementFollowsModeAndSwitches) {
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds from a reset record. The texts pointer is set again because the reset
        // is followed by a fresh assignment in every test that uses it.
        ResetRecord();
        stubContext.texts = reinterpret_cast<char*>(texts_->data());
        UseBitmap(300, 110);
        stubContext.headerFlags[0] = c.flags0;
        stubContext.silentMode = c.silent;
        stubContext.hiddenMode = c.hidden;
        stubContext.noSplash = c.noSplash;

        // A return of 1 means the background was made. A failed background gives 0, as the
        // creation-failure test checks.
        ASSERT_EQ(CreateStubWindows(Module()), 1);
        HWND background = backgroundWindow;
        ASSERT_NE(background, nullptr);
        char title[8] = {};
        GetWindowTextA(background, title, sizeof title);
        // The background's title is a single space. CreateWindowSpy uses this title to tell the
        // background from the splash.
        EXPECT_STREQ(title, " ");
        const LONG style = GetWindowLongA(background, GWL_STYLE);
        // Header flag byte 0 bit 3: the captioned style.
        const LONG expectedStyle = (c.flags0 & 0x08) ? 0x00CD0000 : 0x80040000;
        // Bits that vary with visibility and maximised state, and WS_CLIPSIBLINGS, which the
        // platform may add, are masked off before comparing.
        EXPECT_EQ(style & ~(WS_VISIBLE | WS_MAXIMIZE | WS_CLIPSIBLINGS), expectedStyle);

        const RECT r = WindowRect(background);
        if (c.width) {
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.top, 0);
            EXPECT_EQ(r.right - r.left, c.width);
            EXPECT_EQ(r.bottom - r.top, c.height);
        } else if (!c.maximised) {
            // Windows the launcher does not place get only this loose check, because their size is
            // left to the platform.
            EXPECT_NE(r.right - r.left, kScreenWidth);  // never sized by the launcher
        }
        EXPECT_EQ(IsWindowVisible(background) != 0, c.visible);
        EXPECT_EQ(IsZoomed(background) != 0, c.maximised);
        // The record ends with the background window's client size.
        const RECT client = ClientRect(background);
        EXPECT_EQ(stubContext.clientWidth, client.right);
        EXPECT_EQ(stubContext.clientHeight, client.bottom);

        EXPECT_EQ(stubContext.splashWindow != nullptr, c.splash);
        EXPECT_EQ(stubContext.splashShowing, c.splash ? 1u : 0u);
        EXPECT_EQ(stubContext.palette != nullptr, c.splash);
        if (c.splash) {
            const RECT s = WindowRect(stubContext.splashWindow);
            // The splash is centred in the background's client area. A 1024-wide client gives
            // (1024 - 300) / 2 = 362.
            EXPECT_EQ(s.left, (client.right - 300) / 2);
            EXPECT_EQ(s.top, (client.bottom - 110) / 2);
            EXPECT_EQ(s.right - s.left, 300);
            EXPECT_EQ(s.bottom - s.top, 110);
        }
        // Each case destroys its own windows and palette, so the next case starts empty. TearDown
        // only covers what the last one leaves.
        DestroyAndDrain(stubContext.splashWindow);
        DestroyAndDrain(background);
        if (stubContext.palette) DeleteObject(stubContext.palette);
    }
}

// SetTimer as the launcher reaches it: recorded, then passed on.
struct TimerCall {
    HWND window;
    UINT_PTR id;
    UINT period;
    TIMERPROC procedure;
};
// These are shared by the spy and the test. realSetTimer must be set before the launcher runs, or
// the spy has nothing to pass calls on to.
std::vector<TimerCall> timerCalls;
decltype(&SetTimer) realSetTimer;
UINT_PTR WINAPI SetTimerSpy(HWND window, UINT_PTR id, UINT period, TIMERPROC procedure) {
    timerCalls.push_back({window, id, period, procedure});
    return realSetTimer(window, id, period, procedure);
}

TEST_F(StubWindowsTest, SplashIsCentredVisiblePaintedAndTimed) {
    ImportPatch timerPatch("user32.dll", "SetTimer", reinterpret_cast<void*>(SetTimerSpy));
    // The patch's original() supplies the real SetTimer, so the splash still gets a working timer.
    realSetTimer = reinterpret_cast<decltype(&SetTimer)>(timerPatch.original());
    timerCalls.clear();
    UseBitmap(300, 110);
    ASSERT_EQ(CreateStubWindows(Module()), 1);
    HWND splash = stubContext.splashWindow;
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(splash, GWL_STYLE)) & ~WS_CLIPSIBLINGS,
              static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
    char title[16] = {};
    GetWindowTextA(splash, title, sizeof title);
    EXPECT_STREQ(title, "Splash");
    const RECT client = ClientRect(splash);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 110);
    // Painted before CreateStubWindows returned, and as the splash: nothing is left to paint,
    // and the bitmap's pixels (colour 0) are there, not the background's bands.
    RECT update;
    // FALSE with no update region means the splash was painted before CreateStubWindows returned.
    EXPECT_FALSE(GetUpdateRect(splash, &update, FALSE));
    // The bottom-right pixel has colour index 0, which is table entry 0 from UseBitmap.
    EXPECT_EQ(PixelAt(splash, 299, 109), RGB(0, 10, 20));
    EXPECT_EQ(stubContext.splashShowing, 1u);
    // One timer, on the splash: identifier 8297, every 3000 ms, its ticks sent to the window
    // procedure (no timer procedure). A tick clears the flag.
    ASSERT_EQ(timerCalls.size(), 1u);
    EXPECT_EQ(timerCalls[0].window, splash);
    EXPECT_EQ(timerCalls[0].id, 8297u);
    EXPECT_EQ(timerCalls[0].period, 3000u);
    EXPECT_EQ(timerCalls[0].procedure, nullptr);
    // Sending WM_TIMER directly stands in for the 3000 ms tick, so the test does not wait.
    SendMessageA(splash, WM_TIMER, 8297, 0);
    EXPECT_EQ(stubContext.splashShowing, 0u);
}

TEST_F(StubWindowsTest, SplashOffsetTruncatesTowardZero) {
    // Build the window once to learn the client width, then a bitmap 3 pixels wider. Mode 2
    // sizes the window to the screen with or without a splash.
    stubContext.headerFlags[0] = 2;
    stubContext.noSplash = 1;
    ASSERT_EQ(CreateStubWindows(Module()), 1);
    const int32_t clientWidth = stubContext.clientWidth;
    DestroyAndDrain(backgroundWindow);
    ResetRecord();
    stubContext.texts = reinterpret_cast<char*>(texts_->data());
    stubContext.headerFlags[0] = 2;

    // A 1-bit bitmap two rows high keeps the block small. Its width is the only thing that matters
    // here.
    UseBitmap(clientWidth + 3, 2, 1);
    ASSERT_EQ(CreateStubWindows(Module()), 1);
    ASSERT_EQ(stubContext.clientWidth, clientWidth);
    ASSERT_NE(stubContext.splashWindow, nullptr);
    // The offset is (clientWidth - (clientWidth + 3)) / 2 = -3 / 2. Integer division in C++
    // truncates toward zero, giving -1, where flooring would give -2.
    EXPECT_EQ(WindowRect(stubContext.splashWindow).left, -1);  // -3 / 2, not -2
}

TEST_F(StubWindowsTest, SplashPaletteEntriesComeFromByte40) {
    struct Case {
        uint16_t bitCount;
        uint32_t headerSize, clrUsed;
        int entries;  // 0: no palette
    } cases[] = {
        {0, 40, 0, 1}, {1, 40, 0, 2}, {4, 40, 0, 16}, {8, 40, 0, 256},
        {8, 40, 20, 256}, {4, 56, 0, 16}, {16, 40, 0, 0}, {24, 40, 0, 0}, {32, 40, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitCount);
        // Room for 256 entries plus 16 spare bytes. Bytes from 40 on hold i * 7 modulo 256, so
        // entries differ from one another and from zero.
        std::vector<uint8_t> bytes(40 + 4 * 256 + 16, 0);
        for (size_t i = 40; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        // These are BITMAPINFOHEADER offsets: size at 0, width at 4, height at 8, bit count at 14
        // and colours used at 32.
        Put32(bytes, 0, c.headerSize);
        Put32(bytes, 4, 4);
        Put32(bytes, 8, 4);
        bytes[14] = static_cast<uint8_t>(c.bitCount);
        Put32(bytes, 32, c.clrUsed);
        GuardedBytes bitmap(bytes);
        UseSplashBitmap(bitmap, bytes.size());
        // Cleared so the checks below see only this call's result.
        stubContext.palette = nullptr;
        CreateSplashPalette(bitmap.data());
        if (c.entries == 0) {
            EXPECT_EQ(stubContext.palette, nullptr);
            continue;
        }
        ASSERT_NE(stubContext.palette, nullptr);
        PALETTEENTRY entries[257];
        // Asking for 257 entries lets a palette with more entries than expected show up in the
        // count.
        EXPECT_EQ(GetPaletteEntries(stubContext.palette, 0, 257, entries),
                  static_cast<UINT>(c.entries));
        for (int i = 0; i < c.entries; ++i) {
            const uint8_t* quad = bytes.data() + 40 + 4 * i;
            // Each table entry is stored blue, green, red, then a reserved byte. The palette entry
            // takes them in red, green, blue order, with flags 0.
            ASSERT_EQ(entries[i].peRed, quad[2]) << i;
            ASSERT_EQ(entries[i].peGreen, quad[1]) << i;
            ASSERT_EQ(entries[i].peBlue, quad[0]) << i;
            ASSERT_EQ(entries[i].peFlags, 0) << i;
        }
        DeleteObject(stubContext.palette);
        stubContext.palette = nullptr;
    }
}

TEST_F(StubWindowsTest, SplashPaletteTakesOnlyWhatTheBlockHolds) {
    // An 8-bit bitmap whose block ends inside its colour table: 10 whole entries and 2 bytes.
    std::vector<uint8_t> bytes(40 + 4 * 10 + 2, 0);
    for (size_t i = 40; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    Put32(bytes, 0, 40);
    bytes[14] = 8;
    GuardedBytes bitmap(bytes);
    UseSplashBitmap(bitmap, bytes.size());
    CreateSplashPalette(bitmap.data());
    ASSERT_NE(stubContext.palette, nullptr);
    PALETTEENTRY entries[256];
    // The palette still has 256 entries. Only the 10 whole entries come from the block; the 2
    // trailing bytes and the rest are zero. Entry 9's red, for example, is byte 40 + 36 + 2 = 78.
    ASSERT_EQ(GetPaletteEntries(stubContext.palette, 0, 256, entries), 256u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(entries[i].peRed, 40 + 4 * i + 2) << i;
    for (int i = 10; i < 256; ++i) {
        EXPECT_EQ(entries[i].peRed | entries[i].peGreen | entries[i].peBlue, 0) << i;
    }
}

// Calls that the tests make fail.
decltype(&CreateWindowExA) realCreateWindow;
// When failSplashWindow is set, every window whose title is not the background's single space
// fails. When failEveryWindow is set, the background fails too.
bool failSplashWindow = false, failEveryWindow = false;
HWND WINAPI CreateWindowSpy(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    if (failEveryWindow || (failSplashWindow && std::string(title) != " ")) {
        // A real failure code is set, as a failing CreateWindowExA would leave one.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return realCreateWindow(exStyle, className, title, style, x, y, width, height, parent, menu,
                            instance, param);
}
// Every allocation attempt fails while this is patched in.
HGLOBAL WINAPI GlobalAllocFails(UINT, SIZE_T) { return nullptr; }

TEST_F(StubWindowsTest, SplashThatCannotBeCreatedLeavesNoTraces) {
    ImportPatch patch("user32.dll", "CreateWindowExA", reinterpret_cast<void*>(CreateWindowSpy));
    realCreateWindow = reinterpret_cast<decltype(&CreateWindowExA)>(patch.original());
    failSplashWindow = true;
    UseBitmap(300, 110);
    // A failed splash still returns 1 and leaves the background in place.
    EXPECT_EQ(CreateStubWindows(Module()), 1);
    failSplashWindow = false;
    EXPECT_NE(backgroundWindow, nullptr);
    EXPECT_EQ(stubContext.splashWindow, nullptr);
    EXPECT_EQ(stubContext.splashShowing, 0u);  // nothing would ever clear it
    EXPECT_EQ(stubContext.palette, nullptr);
}

TEST_F(StubWindowsTest, BackgroundThatCannotBeCreatedStopsAtOnce) {
    ImportPatch patch("user32.dll", "CreateWindowExA", reinterpret_cast<void*>(CreateWindowSpy));
    realCreateWindow = reinterpret_cast<decltype(&CreateWindowExA)>(patch.original());
    failEveryWindow = true;
    UseBitmap(300, 110);
    // Set beforehand, so that it still being 77 afterwards shows the record was not written once
    // the background failed.
    stubContext.clientWidth = 77;
    EXPECT_EQ(CreateStubWindows(Module()), 0);
    failEveryWindow = false;
    EXPECT_EQ(backgroundWindow, nullptr);
    EXPECT_EQ(stubContext.clientWidth, 77);
    EXPECT_EQ(stubContext.splashWindow, nullptr);
    EXPECT_EQ(stubContext.palette, nullptr);
}

TEST_F(StubWindowsTest, PaletteBlockThatCannotBeAllocatedGivesNoPalette) {
    ImportPatch patch("kernel32.dll", "GlobalAlloc", reinterpret_cast<void*>(GlobalAllocFails));
    // Only the palette is lost when its block cannot be allocated. The splash is still made, shown
    // and timed.
    UseBitmap(300, 110);
    EXPECT_EQ(CreateStubWindows(Module()), 1);
    EXPECT_EQ(stubContext.palette, nullptr);
    EXPECT_NE(stubContext.splashWindow, nullptr);
    EXPECT_EQ(stubContext.splashShowing, 1u);
}

TEST_F(StubWindowsTest, SplashWithoutAUsableBitmapIsLeftOut) {
    struct Case {
        const char* name;
        bool noBitmap;
        int blockBytes;
    } cases[] = {{"no bitmap", true, 0}, {"block shorter than the header", false, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRecord();
        stubContext.texts = reinterpret_cast<char*>(texts_->data());
        std::vector<uint8_t> bytes(c.blockBytes, 0);
        GuardedBytes bitmap(bytes);
        if (!c.noBitmap) UseSplashBitmap(bitmap, bytes.size());
        EXPECT_EQ(CreateStubWindows(Module()), 1);
        EXPECT_NE(backgroundWindow, nullptr);
        EXPECT_EQ(stubContext.splashWindow, nullptr);
        EXPECT_EQ(stubContext.splashShowing, 0u);
        EXPECT_EQ(stubContext.palette, nullptr);
        // Mode 0 with a splash due: the background stays hidden; the engine shows it.
        EXPECT_FALSE(IsWindowVisible(backgroundWindow));
        DestroyAndDrain(backgroundWindow);
    }
}

}  // namespace
