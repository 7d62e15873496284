/*
 * Checks how ParseCommandLine splits a command line and fills the launcher's globals, and how
 * OpenPayloadFile then handles the path that parsing left. Each case clears the switches, parses a
 * writable copy of its line with the running module as the second argument, and compares the
 * returned tail and every global the parse can set. Cases where the open must fail run
 * OpenPayloadFile inside ReadBox, which reads and dismisses the error box; their expected text
 * comes from the same system message lookup. OpenPayloadFile works on the path written by the
 * ParseCommandLine call just before it, so the two are always called in that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "tests/win/box_reader.h"

namespace {

// Clears the four fields every case checks, so a switch set by an earlier line cannot pass for one
// set by the current line; the payload path and offset are left alone because each case expects
// the parse itself to write them.
void ResetSwitches() {
    stubContext.silentMode = 0;
    stubContext.noSplash = 0;
    stubContext.hiddenMode = 0;
    stubContext.tempDirArg = nullptr;
}

std::string OwnFileName() {
    char name[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, name, sizeof name);
    return name;
}

// Builds the box text the launcher is expected to show: the fixed sentence, the detail, then a
// space and the system's text for code when FormatMessageA finds one; when it finds none, the text
// ends at the detail.
std::string InitErrorFor(const std::string& detail, DWORD code) {
    std::string text = "Could not initialize installation. " + detail;
    char* system = nullptr;
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x400,
                       reinterpret_cast<char*>(&system), 0, nullptr) != 0) {
        text += std::string(" ") + system;
    }
    LocalFree(system);
    return text;
}

// Compared by pointer at the payload path check, never by content, so its characters never reach a
// string comparison.
constexpr const char* kOwn = "\1own";  // the payload path stays the launcher's own file

// One row of kCases: the line, the tail expected back, the three switch values, the expected
// tempDirArg, the expected payload path, and how far runPayloadOffset must lie past the stored
// offset.
struct CommandLineCase {
    const char* name;
    const char* line;
    const char* tail;
    int silent, noSplash, hidden;
    const char* tempDirArg;  // null: not set
    const char* path;
    int32_t offsetAdded;
};

// The rows pin these rules: only spaces after the program name are skipped, so a tab or another
// word keeps /S from counting; an unquoted name ends at its first space; 0x7F ends the tail and
// any M5= value, and is followed by a number, one space and the rest of the line as the path. The
// number is summed from character codes minus '0' with no check, so "1a" gives 1 * 10 + 49 = 59
// and 4294967297 wraps to 1.
const CommandLineCase kCases[] = {
    {"quoted name with spaces", "\"C:\\Program Files\\setup.exe\" /s", "/s", 1, 0, 0, nullptr, kOwn, 0},
    {"quoted name, switch without space", "\"C:\\x\\setup.exe\"/S", "/S", 1, 0, 0, nullptr, kOwn, 0},
    {"spaces after the name are skipped", "setup.exe    /S", "/S", 1, 0, 0, nullptr, kOwn, 0},
    {"unquoted name with a space", "C:\\Program Files\\setup.exe /S", "Files\\setup.exe /S", 0, 0, 0, nullptr, kOwn, 0},
    {"tab before the switch", "setup.exe \t/S", "\t/S", 0, 0, 0, nullptr, kOwn, 0},
    {"quoted name without closing quote", "\"C:\\setup.exe /S", "", 0, 0, 0, nullptr, kOwn, 0},
    {"no tail", "setup.exe", "", 0, 0, 0, nullptr, kOwn, 0},
    {"upper S", "setup.exe /S", "/S", 1, 0, 0, nullptr, kOwn, 0},
    {"longer word after /S", "setup.exe /Silent", "/Silent", 1, 0, 0, nullptr, kOwn, 0},
    {"M4", "setup.exe /M4", "/M4", 0, 1, 0, nullptr, kOwn, 0},
    {"m4", "setup.exe /m4", "/m4", 0, 1, 0, nullptr, kOwn, 0},
    {"X=", "setup.exe /X=", "/X=", 0, 1, 1, nullptr, kOwn, 0},
    {"x=", "setup.exe /x=1", "/x=1", 0, 1, 1, nullptr, kOwn, 0},
    {"X without =", "setup.exe /X", "/X", 0, 0, 0, nullptr, kOwn, 0},
    {"M5=", "setup.exe /M5=D:\\TMP", "/M5=D:\\TMP", 0, 0, 0, "D:\\TMP", kOwn, 0},
    {"m5= with more words", "setup.exe /m5=D:\\TMP /Q", "/m5=D:\\TMP /Q", 0, 0, 0, "D:\\TMP /Q", kOwn, 0},
    {"M5= empty", "setup.exe /M5=", "/M5=", 0, 0, 0, "", kOwn, 0},
    {"M5 without =", "setup.exe /M5", "/M5", 0, 0, 0, nullptr, kOwn, 0},
    {"M6", "setup.exe /M6", "/M6", 0, 0, 0, nullptr, kOwn, 0},
    {"slash alone", "setup.exe /", "/", 0, 0, 0, nullptr, kOwn, 0},
    {"switch after another word", "setup.exe word /S", "word /S", 0, 0, 0, nullptr, kOwn, 0},
    {"0x7F form", "setup.exe /S \x7f" "2048 D:\\DATA.BIN", "/S ", 1, 0, 0, nullptr, "D:\\DATA.BIN", 2048},
    {"0x7F then a space", "setup.exe \x7f D:\\X", "", 0, 0, 0, nullptr, "D:\\X", 0},
    {"two spaces after the number", "setup.exe \x7f" "5  D:\\X", "", 0, 0, 0, nullptr, " D:\\X", 5},
    {"quoted path kept whole", "setup.exe \x7f" "7 \"D:\\A B\\x.bin\" more", "", 0, 0, 0, nullptr,
     "\"D:\\A B\\x.bin\" more", 7},
    {"0x7F ends an M5= value", "setup.exe /M5=C:\\T\x7f" "1 D:\\X", "/M5=C:\\T", 0, 0, 0, "C:\\T", "D:\\X", 1},
    {"digits are not checked", "setup.exe \x7f" "1a D:\\X", "", 0, 0, 0, nullptr, "D:\\X", 10 + ('a' - '0')},
    {"the sum wraps at 32 bits", "setup.exe \x7f" "4294967297 D:\\X", "", 0, 0, 0, nullptr, "D:\\X", 1},
    // '-' is 45: 0 * 10 + (45 - 48) = -3, then -3 * 10 + 1 = -29.
    {"a minus sign is one more character", "setup.exe \x7f-1 D:\\X", "", 0, 0, 0, nullptr, "D:\\X", -29},
    {"number without a path", "setup.exe \x7f" "123", "", 0, 0, 0, nullptr, "", 123},
    // Character codes are signed 8-bit: 0xE9 is -23, so 0 * 10 + (-23 - 48).
    {"a code above 127 counts as negative", "setup.exe \x7f" "\xE9" " D:\\X", "", 0, 0, 0, nullptr, "D:\\X", -71},
};

TEST(ParseCommandLine, Cases) {
    // The four bytes after the marker in storedPayloadOffset, read as a little-endian 32-bit
    // value; each row's expected runPayloadOffset is this plus offsetAdded.
    const int32_t stored = static_cast<int32_t>(storedPayloadOffset[4] | storedPayloadOffset[5] << 8 |
                                                storedPayloadOffset[6] << 16 | storedPayloadOffset[7] << 24);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetSwitches();
        // ParseCommandLine gets a char pointer into this copy, and the tail it returns must lie
        // inside it; in the "0x7F ends an M5= value" row that tail stops where 0x7F stood.
        std::string line = c.line;
        char* tail = ParseCommandLine(line.data(), GetModuleHandleA(nullptr));
        // Both bounds are checked before EXPECT_STREQ reads the tail; a tail at line.data() +
        // line.size() is the terminating NUL and reads as empty, as in the "no tail" row.
        ASSERT_GE(tail, line.data());
        ASSERT_LE(tail, line.data() + line.size());
        EXPECT_STREQ(tail, c.tail);
        EXPECT_EQ(stubContext.silentMode, static_cast<uint32_t>(c.silent));
        EXPECT_EQ(stubContext.noSplash, static_cast<uint32_t>(c.noSplash));
        EXPECT_EQ(stubContext.hiddenMode, static_cast<uint32_t>(c.hidden));
        // A null expectation means the line had no M5= switch; a set one is compared as text only
        // after the pointer is known not to be null.
        if (c.tempDirArg == nullptr) {
            EXPECT_EQ(stubContext.tempDirArg, nullptr);
        } else {
            ASSERT_NE(stubContext.tempDirArg, nullptr);
            EXPECT_STREQ(stubContext.tempDirArg, c.tempDirArg);
        }
        EXPECT_EQ(std::string(payloadPathBuffer), c.path == kOwn ? OwnFileName() : std::string(c.path));
        // The addition is done unsigned, so rows with negative amounts such as -29 or -71 wrap
        // instead of overflowing a signed value; the sum is then read back as signed.
        EXPECT_EQ(runPayloadOffset, static_cast<int32_t>(static_cast<uint32_t>(stored) + c.offsetAdded));
    }
}

// Paths after 0x7F: a path that fits is taken whole; one that does not, or none at all, is
// refused, and the open fails with a start-up error naming what the buffer kept.
TEST(ParseCommandLine, ForeignPathBounds) {
    struct {
        const char* name;
        size_t pathLength;  // 0: the number runs to the end of the line
        bool opens;         // false: refused before any open
        DWORD error;
    } const cases[] = {
        {"255 characters fit", 255, true, 0},
        {"256 characters are refused", 256, false, ERROR_FILENAME_EXCED_RANGE},
        {"1000 characters are refused", 1000, false, ERROR_FILENAME_EXCED_RANGE},
        {"no path", 0, false, ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSwitches();
        // The path is "Z:\\" plus pathLength - 3 letters, so its size is exactly pathLength: 255
        // fits and 256 is the first size refused.
        std::string path = c.pathLength ? "Z:\\" + std::string(c.pathLength - 3, 'p') : "";
        // Without a path the line ends right after the number 12, which is what the "no path" row
        // tests.
        std::string line = "setup.exe /S \x7f" "12" + (c.pathLength ? " " + path : "");
        // Fills the buffer with a non-zero byte first, so a parse that left it unterminated or
        // unwritten would not compare equal to kept.
        std::memset(payloadPathBuffer, 0x5A, sizeof payloadPathBuffer);
        ParseCommandLine(line.data(), GetModuleHandleA(nullptr));
        // The buffer must keep the first 255 characters even of a refused path, and nothing when
        // there is no path; for the 255 row that is the whole path.
        const std::string kept = path.substr(0, 255);
        EXPECT_EQ(std::string(payloadPathBuffer), kept);
        // A path that fits is only checked in the buffer; the open below runs for the refused rows
        // alone.
        if (c.opens) continue;
        // Starts at 1 so that the expected 0 can only come from OpenPayloadFile's return.
        int opened = 1;
        BoxContents box = ReadBox([&] { opened = OpenPayloadFile(); });
        EXPECT_EQ(opened, 0);
        EXPECT_LT(stubContext.payloadFile, 0);
        EXPECT_EQ(box.boxes, 1);
        // Exactly one box, whose text names the kept part of the path followed by the system's
        // text for the row's error code.
        EXPECT_EQ(box.text, InitErrorFor(kept, c.error));
    }
}

// Offset 0 and a file in a directory that does not exist: the open must fail with one box
// captioned "Install" and no owner window. Only the head of the text is compared, so whatever
// system text follows the path is left unchecked.
TEST(OpenPayloadFile, MissingFileShowsItsPath) {
    ResetSwitches();
    std::string line = "setup.exe \x7f" "0 C:\\no such dir\\payload.bin";
    ParseCommandLine(line.data(), GetModuleHandleA(nullptr));
    int opened = 1;
    BoxContents box = ReadBox([&] { opened = OpenPayloadFile(); });
    EXPECT_EQ(opened, 0);
    EXPECT_LT(stubContext.payloadFile, 0);
    ASSERT_EQ(box.boxes, 1);
    EXPECT_EQ(box.caption, "Install");
    EXPECT_EQ(box.owner, nullptr);
    const std::string head = "Could not initialize installation. C:\\no such dir\\payload.bin";
    EXPECT_EQ(box.text.substr(0, head.size()), head);
}

// A line with no 0x7F form leaves the payload path at this program's own file, so the open
// succeeds with no box; opened starts at 0 so the expected 1 must come from the call.
TEST(OpenPayloadFile, OwnFileOpensWithoutABox) {
    ResetSwitches();
    std::string line = "setup.exe";
    ParseCommandLine(line.data(), GetModuleHandleA(nullptr));
    int opened = 0;
    BoxContents box = ReadBox([&] { opened = OpenPayloadFile(); });
    EXPECT_EQ(opened, 1);
    EXPECT_GE(stubContext.payloadFile, 0);
    EXPECT_EQ(box.boxes, 0);
    // This test has no fixture, so it closes the handle itself.
    _lclose(stubContext.payloadFile);
}

}  // namespace
