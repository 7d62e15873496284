/*
 * Checks the message box ShowInitError shows. The text is a fixed head, then the detail, then a
 * space and the system text when the last error has one, all cut to 511 characters. ReadBox
 * captures each box shown during its lambda, with its text, caption and owner. The owner comes
 * from the global backgroundWindow, so each test sets it before the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher.h"
#include "tests/win/box_reader.h"

namespace {

const std::string kHead = "Could not initialize installation. ";

// Returns the system's text for code, or an empty string when there is none. Any line break at its
// end is kept, so the expected texts carry it too.
std::string SystemText(DWORD code) {
    char* text = nullptr;
    std::string result;
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x400,
                       reinterpret_cast<char*>(&text), 0, nullptr) != 0) {
        result = text;
    }
    LocalFree(text);
    return result;
}

TEST(ShowInitError, MessageTexts) {
    // With the 35-character head, 600 characters give 635, past 511. 400 give 435, so the second
    // cut can only fall inside the system text.
    const std::string longDetail(600, 'd');
    const std::string midDetail(400, 'm');
    // Codes with the customer bit set have no system text.
    constexpr DWORD kNoText = 0x2000ABCD;
    // These preconditions must hold, or the cases built on them would not test what their names
    // say.
    ASSERT_EQ(SystemText(kNoText), "");
    ASSERT_NE(SystemText(ERROR_FILE_NOT_FOUND), "");
    struct {
        const char* name;
        DWORD lastError;
        std::string detail;
        std::string expected;
    } const cases[] = {
        {"no last error", 0, "D:\\X.BIN", kHead + "D:\\X.BIN"},
        {"system text appended", ERROR_FILE_NOT_FOUND, "D:\\X.BIN",
         kHead + "D:\\X.BIN " + SystemText(ERROR_FILE_NOT_FOUND)},
        {"code without a text", kNoText, "D:\\X.BIN", kHead + "D:\\X.BIN"},
        {"empty detail", 0, "", kHead},
        {"long detail cut at 511", 0, longDetail, (kHead + longDetail).substr(0, 511)},
        {"long detail and system text cut at 511", ERROR_FILE_NOT_FOUND, midDetail,
         (kHead + midDetail + " " + SystemText(ERROR_FILE_NOT_FOUND)).substr(0, 511)},
    };
    backgroundWindow = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last error is set inside the lambda, right before the call, so ShowInitError reads
        // this case's code.
        BoxContents box = ReadBox([&] {
            SetLastError(c.lastError);
            ShowInitError(c.detail.c_str());
        });
        ASSERT_EQ(box.boxes, 1);
        EXPECT_EQ(box.text, c.expected);
        EXPECT_EQ(box.caption, "Install");
        EXPECT_EQ(box.owner, nullptr);
    }
}

TEST(ShowInitError, OwnedByTheBackgroundWindow) {
    HWND window = CreateWindowExA(0, "STATIC", "background", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    backgroundWindow = window;
    BoxContents box = ReadBox([] {
        SetLastError(0);
        ShowInitError("detail");
    });
    // Cleared before the window is destroyed, so a later box is not given a destroyed owner.
    backgroundWindow = nullptr;
    DestroyWindow(window);
    ASSERT_EQ(box.boxes, 1);
    EXPECT_EQ(box.owner, window);
    EXPECT_EQ(box.text, kHead + "detail");
}

}  // namespace
