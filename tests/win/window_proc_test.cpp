// The window procedure's message table, the window class, the palette messages and
// ReadClientSize.
#include "tests/win/window_test_support.h"

#include <string>

using namespace wintest;

namespace {

// The spy's answer while intercepting. A row whose result is kDefaultAnswer therefore proves the
// message was forwarded, while results of 0 or 1 are the procedure's own answers.
constexpr LRESULT kDefaultAnswer = 0x5A5A;
constexpr WPARAM kSplashTimer = 8297;  // the splash timer, also the delay timer elsewhere
constexpr WPARAM kTimerOther = 1;

// DefWindowProcA as the launcher reaches it: recorded, and answered by the test while
// intercepting, so that a forwarded close command cannot close the window.
struct DefCall {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Each forwarded call is recorded here and the list is cleared before each row. A row with
// reachesDefault expects exactly one entry that matches the window, message and both parameters
// that were sent.
std::vector<DefCall> defCalls;
// Set to true only around the SendMessageA of a table row. Window creation and destruction
// therefore reach the real DefWindowProcA.
bool interceptDefault = false;
// Taken from the import slot's previous value when MessageTable installs its patch. The spy calls
// it whenever interception is off.
decltype(&DefWindowProcA) realDefWindowProc;

LRESULT WINAPI DefWindowProcSpy(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!interceptDefault) return realDefWindowProc(window, message, wParam, lParam);
    defCalls.push_back({window, message, wParam, lParam});
    return kDefaultAnswer;
}

// The engine's hooks.
std::vector<int32_t> updateScreenCalls;
// Each call is recorded with its argument. The table compares the record with a vector of zeros,
// so every expected call must pass reason 0.
void STUBCALL UpdateScreenHook(int32_t reason) { updateScreenCalls.push_back(reason); }
struct FtpCall {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};
std::vector<FtpCall> ftpCalls;
// The first recorded call is checked against the row's message and its unconverted wParam and
// lParam.
void STUBCALL HandleFtpHook(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    ftpCalls.push_back({message, wParam, lParam});
}

// A media window that notes what it is sent.
struct MediaMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<MediaMessage> mediaMessages;
// Only WM_CLOSE and 0x806 are recorded, and each is answered with 0. The table reads this record
// right after SendMessageA returns, without pumping messages, so only messages the procedure
// delivers synchronously show up.
LRESULT CALLBACK MediaWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE || message == 0x806) {
        mediaMessages.push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Each test gets a 50x40 background window and a 30x20 splash window of the launcher's class, plus
// a media window of the test's own class. The background and splash handles are stored in the
// launcher globals that the procedure compares against.
class WindowProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRecord();
        // Class registration outlives a single test, so the launcher class is registered only if
        // it is missing.
        EnsureStubClass();
        WNDCLASSA media{};
        media.lpfnWndProc = MediaWndProc;
        media.hInstance = Module();
        media.lpszClassName = "TestMediaWindow";
        // The result is not checked. From the second test on the class already exists, this call
        // returns 0, and the existing class is used.
        RegisterClassA(&media);
        // A WS_POPUP window has no frame, so its client area is also 50x40. The size test and the
        // ReadClientSize test depend on these numbers.
        background_ = CreateWindowExA(0, kClassName, " ", WS_POPUP, 0, 0, 50, 40, nullptr,
                                      nullptr, Module(), nullptr);
        splash_ = CreateWindowExA(0, kClassName, "splash", WS_POPUP, 0, 0, 30, 20, nullptr,
                                  nullptr, Module(), nullptr);
        media_ = CreateWindowExA(0, "TestMediaWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                 nullptr, Module(), nullptr);
        ASSERT_TRUE(background_ && splash_ && media_);
        // ResetRecord cleared these globals, so they are set only once all three windows exist.
        backgroundWindow = background_;
        stubContext.splashWindow = splash_;
        // Creating the windows already sent messages through the procedure, so the records are
        // emptied before the test body runs.
        defCalls.clear();
        updateScreenCalls.clear();
        ftpCalls.clear();
        mediaMessages.clear();
    }
    void TearDown() override {
        // Turned off first so that the destruction messages reach the real DefWindowProcA.
        interceptDefault = false;
        // Each destroy is followed by a drain. Destroying the splash posts WM_QUIT, and
        // DrainMessages discards it instead of dispatching it.
        DestroyAndDrain(media_);
        DestroyAndDrain(splash_);
        DestroyAndDrain(background_);
        ResetRecord();
    }
    HWND background_ = nullptr;
    HWND splash_ = nullptr;
    HWND media_ = nullptr;
};

// A row gives the target window and the context before sending: the paint flags and whether the
// engine hooks are bound. It then gives what must follow: the result, whether the message was
// forwarded, the three flags, the hook calls and the message sent to the media window.
struct MessageCase {
    const char* name;
    bool onSplash;
    UINT message;
    WPARAM wParam;  // kMediaWindow stands for the media window's handle
    LPARAM lParam;
    bool hooksBound;
    uint8_t paintFlags;
    LRESULT result;
    bool reachesDefault;
    uint32_t abortFlag;      // all three start as 0, 1 and 1
    uint32_t splashShowing;
    uint32_t delayPending;
    int updateScreenCalls;   // each with 0
    int ftpCalls;            // with the message and both parameters
    UINT mediaMessage;       // 0: nothing sent
};
// No real parameter in the table uses this value. The loop swaps in media_ before sending, but the
// FTP check compares against the value as written in the row.
constexpr WPARAM kMediaWindow = 0xFFFF0001;

// For example, 0xF061 and 0x1F060 are both forwarded, so the procedure must compare the whole
// wParam with SC_CLOSE. For the media rows, lParam 525 sends 0x806 when paint flag 0x04 is set and
// WM_CLOSE otherwise, even with 0xFB; lParam 526 sends nothing.
const MessageCase kMessageCases[] = {
    {"close command on the background", false, WM_SYSCOMMAND, SC_CLOSE, 0, true, 0, 0, false, 1, 1, 1, 0, 0, 0},
    {"close command on the splash", true, WM_SYSCOMMAND, SC_CLOSE, 0, true, 0, 0, false, 1, 1, 1, 0, 0, 0},
    {"close command with a low bit set", false, WM_SYSCOMMAND, 0xF061, 0, true, 0, kDefaultAnswer, true, 0, 1, 1, 0, 0, 0},
    {"close command above the low word", false, WM_SYSCOMMAND, 0x1F060, 0, true, 0, kDefaultAnswer, true, 0, 1, 1, 0, 0, 0},
    {"minimise command", false, WM_SYSCOMMAND, SC_MINIMIZE, 0, true, 0, kDefaultAnswer, true, 0, 1, 1, 0, 0, 0},
    {"splash timer on the splash", true, WM_TIMER, kSplashTimer, 0, true, 0, 0, false, 0, 0, 1, 0, 0, 0},
    {"other timer on the splash", true, WM_TIMER, kTimerOther, 0, true, 0, 0, false, 0, 0, 1, 0, 0, 0},
    {"delay timer on the background", false, WM_TIMER, kSplashTimer, 0, true, 0, 0, false, 0, 1, 0, 0, 0, 0},
    {"other timer, engine bound", false, WM_TIMER, kTimerOther, 0, true, 0, 0, false, 0, 1, 1, 1, 0, 0},
    {"other timer, engine not bound", false, WM_TIMER, kTimerOther, 0, false, 0, 0, false, 0, 1, 1, 0, 0, 0},
    {"WM_USER+1 to the engine", false, WM_USER + 1, 0x1234, 0x5678, true, 0, 0, false, 0, 1, 1, 0, 1, 0},
    {"WM_USER+2 to the engine", true, WM_USER + 2, 0xABCD, -7, true, 0, 0, false, 0, 1, 1, 0, 1, 0},
    {"WM_USER+1 without an engine", false, WM_USER + 1, 1, 2, false, 0, 0, false, 0, 1, 1, 0, 0, 0},
    {"WM_USER+2 without an engine", true, WM_USER + 2, 1, 2, false, 0, 0, false, 0, 1, 1, 0, 0, 0},
    {"WM_USER", false, WM_USER, 1, 2, true, 0, kDefaultAnswer, true, 0, 1, 1, 0, 0, 0},
    {"WM_USER+3", false, WM_USER + 3, 1, 2, true, 0, kDefaultAnswer, true, 0, 1, 1, 0, 0, 0},
    {"WM_CLOSE", false, WM_CLOSE, 0, 0, true, 0, kDefaultAnswer, true, 0, 1, 1, 0, 0, 0},
    {"WM_ERASEBKGND", false, WM_ERASEBKGND, 0, 0, true, 0, 1, false, 0, 1, 1, 0, 0, 0},
    {"media stopped, close", false, WM_USER + 200, kMediaWindow, 525, true, 0, 0, false, 0, 1, 1, 0, 0, WM_CLOSE},
    {"media stopped, replay", false, WM_USER + 200, kMediaWindow, 525, true, 0x04, 0, false, 0, 1, 1, 0, 0, 0x806},
    {"media stopped, other flags", true, WM_USER + 200, kMediaWindow, 525, true, 0xFB, 0, false, 0, 1, 1, 0, 0, WM_CLOSE},
    {"media playing", false, WM_USER + 200, kMediaWindow, 526, true, 0x04, 0, false, 0, 1, 1, 0, 0, 0},
    {"own palette change", false, WM_PALETTECHANGED, 0, 0, true, 0, 0, false, 0, 1, 1, 0, 0, 0},
    {"query palette without palettes", false, WM_QUERYNEWPALETTE, 0, 0, true, 0, 0, false, 0, 1, 1, 0, 0, 0},
};

// Every table row expects zero GetDC calls, so none of these messages may take a device context.
// This includes the own palette change and the query with no palettes.
int getDcCalls = 0;
decltype(&GetDC) realGetDC;
HDC WINAPI GetDCSpy(HWND window) {
    ++getDcCalls;
    return realGetDC(window);
}

TEST_F(WindowProcTest, MessageTable) {
    // Both patches are restored by their destructors at the end of the test, in reverse order.
    ImportPatch defPatch("user32.dll", "DefWindowProcA", reinterpret_cast<void*>(DefWindowProcSpy));
    realDefWindowProc = reinterpret_cast<decltype(&DefWindowProcA)>(defPatch.original());
    ImportPatch dcPatch("user32.dll", "GetDC", reinterpret_cast<void*>(GetDCSpy));
    realGetDC = reinterpret_cast<decltype(&GetDC)>(dcPatch.original());

    for (const MessageCase& c : kMessageCases) {
        SCOPED_TRACE(c.name);
        HWND window = c.onSplash ? splash_ : background_;
        // The flags start at 0, 1 and 1 for every row, so the expected values reflect only this
        // row's message.
        stubContext.abortFlag = 0;
        stubContext.splashShowing = 1;
        stubContext.delayPending = 1;
        stubContext.paintFlags = c.paintFlags;
        stubContext.updateScreen = c.hooksBound ? UpdateScreenHook : nullptr;
        stubContext.handleFtp = c.hooksBound ? HandleFtpHook : nullptr;
        defCalls.clear();
        updateScreenCalls.clear();
        ftpCalls.clear();
        mediaMessages.clear();
        getDcCalls = 0;
        WPARAM wParam = c.wParam == kMediaWindow ? reinterpret_cast<WPARAM>(media_) : c.wParam;
        // WM_PALETTECHANGED names the window that changed the palette. Passing the receiving
        // window itself makes this the own-change row, which must realise nothing.
        if (c.message == WM_PALETTECHANGED) wParam = reinterpret_cast<WPARAM>(window);

        interceptDefault = true;
        LRESULT result = SendMessageA(window, c.message, wParam, c.lParam);
        interceptDefault = false;

        EXPECT_EQ(result, c.result);
        if (c.reachesDefault) {
            ASSERT_EQ(defCalls.size(), 1u);
            EXPECT_EQ(defCalls[0].window, window);
            EXPECT_EQ(defCalls[0].message, c.message);
            EXPECT_EQ(defCalls[0].wParam, wParam);
            EXPECT_EQ(defCalls[0].lParam, c.lParam);
        } else {
            EXPECT_TRUE(defCalls.empty());
        }
        EXPECT_EQ(stubContext.abortFlag, c.abortFlag);
        EXPECT_EQ(stubContext.splashShowing, c.splashShowing);
        EXPECT_EQ(stubContext.delayPending, c.delayPending);
        // This is a vector of c.updateScreenCalls zeros, so both the number of calls and reason 0
        // are checked.
        EXPECT_EQ(updateScreenCalls, std::vector<int32_t>(c.updateScreenCalls, 0));
        ASSERT_EQ(ftpCalls.size(), static_cast<size_t>(c.ftpCalls));
        if (c.ftpCalls) {
            EXPECT_EQ(ftpCalls[0].message, c.message);
            // The comparison uses the row's wParam rather than the converted one. This holds
            // because no row that reaches the engine uses kMediaWindow.
            EXPECT_EQ(ftpCalls[0].wParam, c.wParam);
            EXPECT_EQ(ftpCalls[0].lParam, c.lParam);
        }
        if (c.mediaMessage) {
            ASSERT_EQ(mediaMessages.size(), 1u);
            EXPECT_EQ(mediaMessages[0].message, c.mediaMessage);
            // Whether it closes or replays, the procedure sends the media message with both
            // parameters zero.
            EXPECT_EQ(mediaMessages[0].wParam, 0u);
            EXPECT_EQ(mediaMessages[0].lParam, 0);
        } else {
            EXPECT_TRUE(mediaMessages.empty());
        }
        EXPECT_EQ(getDcCalls, 0);
        // No row may destroy the window. For the close command and WM_CLOSE this holds only
        // because any forwarded call ends at the spy.
        EXPECT_TRUE(IsWindow(window));
    }
}

TEST_F(WindowProcTest, CloseCommandThroughTheSystemLeavesTheWindowOpen) {
    // Unpatched: had the command reached DefWindowProcA, the window would be destroyed.
    ShowWindow(background_, SW_SHOWNOACTIVATE);
    // No spy is installed here, so result 0, abortFlag 1 and a window that is still open show the
    // procedure kept SC_CLOSE from the real DefWindowProcA.
    EXPECT_EQ(SendMessageA(background_, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    EXPECT_EQ(stubContext.abortFlag, 1u);
    EXPECT_TRUE(IsWindow(background_));
    EXPECT_TRUE(IsWindowVisible(background_));
}

TEST_F(WindowProcTest, DestroyingTheSplashPostsQuitWithZero) {
    // The queue is emptied first, so any WM_QUIT found afterwards can only come from destroying
    // the splash.
    DrainMessages();
    DestroyWindow(splash_);
    // Cleared so that TearDown does not act on a stale handle.
    splash_ = nullptr;
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(WindowProcTest, SizeInvalidatesTheWholeClientArea) {
    ShowWindow(background_, SW_SHOWNOACTIVATE);
    UpdateWindow(background_);
    // The region is emptied so that the check after WM_SIZE sees only what WM_SIZE invalidated.
    ValidateRect(background_, nullptr);
    RECT update{};
    ASSERT_FALSE(GetUpdateRect(background_, &update, FALSE));
    // The expected region is the whole 50x40 client rectangle from the origin.
    EXPECT_EQ(SendMessageA(background_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(50, 40)), 0);
    ASSERT_TRUE(GetUpdateRect(background_, &update, FALSE));
    EXPECT_EQ(update.left, 0);
    EXPECT_EQ(update.top, 0);
    EXPECT_EQ(update.right, 50);
    EXPECT_EQ(update.bottom, 40);
}

// Palette realisation, observed through the palette calls.
std::vector<std::pair<HPALETTE, BOOL>> selectedPalettes;
decltype(&SelectPalette) realSelectPalette;
// Records each selection with its background flag. Each case expects two selections: first the
// chosen palette as foreground, then a different palette with background TRUE.
HPALETTE WINAPI SelectPaletteSpy(HDC dc, HPALETTE palette, BOOL background) {
    selectedPalettes.push_back({palette, background});
    return realSelectPalette(dc, palette, background);
}
UINT realizeAnswer = 0;
int realizeCalls = 0;
// Only the first call in a case returns realizeAnswer, and later calls return 0. The message
// result must therefore be the count from the first realisation, and each case expects exactly two
// calls.
UINT WINAPI RealizePaletteSpy(HDC) { return ++realizeCalls == 1 ? realizeAnswer : 0; }

// Builds a one-entry logical palette in the LOGPALETTE layout. 0x300 is the palVersion that the
// structure expects.
HPALETTE MakePalette(COLORREF colour) {
    struct {
        WORD version, count;
        PALETTEENTRY entries[1];
    } description{0x300, 1, {{GetRValue(colour), GetGValue(colour), GetBValue(colour), 0}}};
    return CreatePalette(reinterpret_cast<LOGPALETTE*>(&description));
}

TEST_F(WindowProcTest, PaletteMessagesPreferTheEnginePalette) {
    ImportPatch selectPatch("gdi32.dll", "SelectPalette", reinterpret_cast<void*>(SelectPaletteSpy));
    realSelectPalette = reinterpret_cast<decltype(&SelectPalette)>(selectPatch.original());
    ImportPatch realizePatch("gdi32.dll", "RealizePalette", reinterpret_cast<void*>(RealizePaletteSpy));
    HPALETTE engine = MakePalette(RGB(1, 2, 3));
    HPALETTE own = MakePalette(RGB(4, 5, 6));
    ShowWindow(background_, SW_SHOWNOACTIVATE);

    struct Case {
        const char* name;
        UINT message;
        bool otherWindow;
        HPALETTE enginePalette, palette, expected;
        UINT realized;
    } cases[] = {
        {"query, both palettes", WM_QUERYNEWPALETTE, false, engine, own, engine, 7},
        {"query, own palette only", WM_QUERYNEWPALETTE, false, nullptr, own, own, 3},
        {"changed by another window", WM_PALETTECHANGED, true, engine, nullptr, engine, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stubContext.enginePalette = c.enginePalette;
        stubContext.palette = c.palette;
        // The update region is emptied before sending, so the check at the end of the loop sees
        // only the procedure's invalidation.
        UpdateWindow(background_);
        ValidateRect(background_, nullptr);
        selectedPalettes.clear();
        realizeCalls = 0;
        realizeAnswer = c.realized;
        WPARAM wParam = c.otherWindow ? reinterpret_cast<WPARAM>(splash_) : 0;
        EXPECT_EQ(SendMessageA(background_, c.message, wParam, 0), static_cast<LRESULT>(c.realized));
        ASSERT_EQ(selectedPalettes.size(), 2u);
        EXPECT_EQ(selectedPalettes[0].first, c.expected);
        EXPECT_FALSE(selectedPalettes[0].second);
        EXPECT_NE(selectedPalettes[1].first, c.expected);
        EXPECT_TRUE(selectedPalettes[1].second);
        EXPECT_EQ(realizeCalls, 2);
        RECT update;
        // The window is invalidated exactly when the first realisation reported a nonzero count.
        // The third case, with 0, leaves no update region.
        EXPECT_EQ(GetUpdateRect(background_, &update, FALSE) != 0, c.realized != 0);
    }

    // A change that this window caused realises nothing.
    stubContext.enginePalette = engine;
    stubContext.palette = own;
    selectedPalettes.clear();
    realizeCalls = 0;
    EXPECT_EQ(SendMessageA(background_, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(background_), 0), 0);
    EXPECT_TRUE(selectedPalettes.empty());
    EXPECT_EQ(realizeCalls, 0);

    // The context is cleared before the palettes are deleted, so no later message can select a
    // deleted palette.
    stubContext.enginePalette = nullptr;
    stubContext.palette = nullptr;
    DeleteObject(engine);
    DeleteObject(own);
}

TEST_F(WindowProcTest, ReadClientSizeMeasuresTheBackgroundWindow) {
    // -1 is something ReadClientSize must overwrite, so a call that changed nothing would fail the
    // checks below.
    stubContext.clientWidth = -1;
    stubContext.clientHeight = -1;
    ReadClientSize();
    EXPECT_EQ(stubContext.clientWidth, 50);
    EXPECT_EQ(stubContext.clientHeight, 40);

    // A window that is gone leaves the last size in place.
    DestroyAndDrain(background_);
    background_ = nullptr;
    stubContext.clientWidth = 321;
    stubContext.clientHeight = 123;
    ReadClientSize();
    EXPECT_EQ(stubContext.clientWidth, 321);
    EXPECT_EQ(stubContext.clientHeight, 123);
}

TEST(WindowClassTest, RegistersTheLauncherClassOnce) {
    WNDCLASSA existing;
    // Earlier fixture tests may have registered the class, so it is removed to let
    // RegisterStubClass start from no class.
    if (GetClassInfoA(Module(), kClassName, &existing)) {
        UnregisterClassA(kClassName, Module());
    }
    uint32_t atom = RegisterStubClass(Module());
    ASSERT_NE(atom, 0u);
    // An atom fits in 16 bits even though it is returned as uint32_t.
    EXPECT_LE(atom, 0xFFFFu);
    WNDCLASSA info;
    ASSERT_TRUE(GetClassInfoA(Module(), kClassName, &info));
    EXPECT_EQ(info.style, 0u);
    EXPECT_EQ(info.lpfnWndProc, reinterpret_cast<WNDPROC>(MainWndProc));
    EXPECT_EQ(info.cbClsExtra, 0);
    EXPECT_EQ(info.cbWndExtra, 0);
    EXPECT_NE(info.hIcon, nullptr);  // icon group 108 of this program
    // MAKEINTRESOURCE(32512) is IDC_ARROW, the standard arrow cursor.
    EXPECT_EQ(info.hCursor, LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
    EXPECT_EQ(info.hbrBackground, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(info.lpszMenuName, nullptr);
    // A second registration of the same class fails with 0.
    EXPECT_EQ(RegisterStubClass(Module()), 0u);
}

}  // namespace
