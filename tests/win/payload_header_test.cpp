// The header read and the length check, on payload files made by the payload builder at
// build time (tests/win/entry_fixtures.cmake), and the stored payload offset in the .exe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "tests/win/box_reader.h"

namespace {

std::string Fixture(const char* name) { return std::string(ENTRY_FIXTURES) + "/" + name; }

LONG FileLength(const std::string& path) {
    HFILE file = _lopen(path.c_str(), OF_READ);
    EXPECT_GE(file, 0) << path;
    LONG length = _llseek(file, 0, FILE_END);
    _lclose(file);
    return length;
}

// Opens a fixture the way a run would: through the 0x7F form, with the payload at offset
// `at` in the named file; then reads the header into a record whose fields hold junk where
// the header must overwrite them.
void OpenAndRead(const char* name, int at) {
    stubContext.silentMode = stubContext.noSplash = stubContext.hiddenMode = 0;
    stubContext.tempDirArg = nullptr;
    std::string line = "setup.exe \x7f" + std::to_string(at) + " " + Fixture(name);
    ParseCommandLine(line.data(), GetModuleHandleA(nullptr));
    ASSERT_EQ(OpenPayloadFile(), 1) << name;
    stubContext.payloadOffset = stubContext.filePosition = -5;
    stubContext.payloadPath = nullptr;
    stubContext.texts = nullptr;
    std::memset(textBuffer, 0xFF, sizeof textBuffer);
    ReadPayloadHeader();
}

int32_t StoredOffset() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(storedPayloadOffset[4 + i]) << (8 * i);
    return static_cast<int32_t>(value);
}

class PayloadHeader : public ::testing::Test {
protected:
    void TearDown() override {
        if (stubContext.payloadFile >= 0) _lclose(stubContext.payloadFile);
        stubContext.payloadFile = -1;
    }
};

TEST_F(PayloadHeader, EveryFieldLandsInTheRecord) {
    ASSERT_EQ(StoredOffset(), 0) << "the unit test program is not patched";
    OpenAndRead("full.bin", 100);
    EXPECT_EQ(stubContext.payloadOffset, 100);
    EXPECT_EQ(stubContext.filePosition, 100);
    EXPECT_EQ(stubContext.payloadPath, payloadPathBuffer);
    const uint8_t flags[4] = {0x83, 0x11, 0x01, 0xC0};
    EXPECT_EQ(0, std::memcmp(stubContext.headerFlags, flags, 4));
    const int16_t gradient[6] = {1, -2, 300, -400, 32767, -32768};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(stubContext.gradient[i], gradient[i]) << i;
    EXPECT_EQ(stubContext.headerWords[0], 0xDEADBEEFu);
    EXPECT_EQ(stubContext.headerWords[1], 42u);
    EXPECT_EQ(stubContext.fontCharset, 161);
    EXPECT_EQ(stubContext.fontPoints, 12);
    const char texts[] = "Tahoma\0Title\0Message";
    ASSERT_EQ(stubContext.textsLength, sizeof texts);
    EXPECT_EQ(stubContext.texts, textBuffer);
    EXPECT_EQ(0, std::memcmp(textBuffer, texts, sizeof texts));
    EXPECT_EQ(stubContext.noSplash, 1u);  // flag byte 3 bit 6

    const LONG length = FileLength(Fixture("full.bin"));
    EXPECT_EQ(stubContext.sizes[0], 30);  // "the script of the header test\n"
    EXPECT_EQ(stubContext.sizes[3], -7);
    EXPECT_EQ(stubContext.sizes[12], 0x7FFFFFFF);
    EXPECT_EQ(stubContext.sizes[13], length);
    EXPECT_EQ(stubContext.sizes[14], 0);
    EXPECT_EQ(stubContext.sizes[15], 0);
    // The file goes on right behind the text block with the script, then the engine.
    const LONG itemsAt = 100 + 92 + static_cast<LONG>(sizeof texts);
    EXPECT_EQ(_llseek(stubContext.payloadFile, 0, FILE_CURRENT), itemsAt);
    EXPECT_EQ(itemsAt + stubContext.sizes[1] + stubContext.sizes[2], length);

    SetLastError(0);
    int passed = 0;
    BoxContents box = ReadBox([&] { passed = CheckFileLength(); });
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(box.boxes, 0);
    EXPECT_EQ(_llseek(stubContext.payloadFile, 0, FILE_CURRENT), itemsAt);
}

TEST_F(PayloadHeader, LongerFileFailsTheLengthCheck) {
    OpenAndRead("longer.bin", 0);
    EXPECT_EQ(stubContext.noSplash, 0u);  // byte 3 is 0xBF: every bit but 6
    const LONG length = FileLength(Fixture("longer.bin"));
    const LONG position = _llseek(stubContext.payloadFile, 0, FILE_CURRENT);
    SetLastError(0);
    int passed = 1;
    BoxContents box = ReadBox([&] { passed = CheckFileLength(); });
    EXPECT_EQ(passed, 0);
    ASSERT_EQ(box.boxes, 1);
    EXPECT_EQ(box.text, "Could not initialize installation. File size expected=" + std::to_string(length - 5) +
                            ", size returned=" + std::to_string(length) + ".");
    EXPECT_EQ(box.caption, "Install");
    EXPECT_EQ(_llseek(stubContext.payloadFile, 0, FILE_CURRENT), position);
}

TEST_F(PayloadHeader, LengthCheckMessageAtItsWidest) {
    stubContext.payloadFile = -1;
    stubContext.sizes[13] = INT32_MIN;
    SetLastError(0);
    int passed = 1;
    BoxContents box = ReadBox([&] { passed = CheckFileLength(); });
    EXPECT_EQ(passed, 0);
    // The seeks on no handle fail, so the system's text for that failure follows.
    const std::string sentence =
        "Could not initialize installation. File size expected=-2147483648, size returned=-1.";
    EXPECT_EQ(box.text.substr(0, sentence.size()), sentence);
    stubContext.sizes[13] = 0;
}

TEST_F(PayloadHeader, ZeroLengthSkipsTheCheck) {
    stubContext.payloadFile = -1;
    stubContext.sizes[13] = 0;
    int passed = 0;
    BoxContents box = ReadBox([&] { passed = CheckFileLength(); });
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(box.boxes, 0);
}

// Text blocks that are cut short or lack their NULs leave the buffer NUL-terminated within
// its 256 bytes, and a length of 0 reads nothing.
TEST_F(PayloadHeader, TextBlocksStayInsideTheBuffer) {
    struct {
        const char* fixture;
        uint8_t length;
        std::string contents;  // the rest of the buffer must be zero
    } const cases[] = {
        {"short_texts.bin", 200, "ABCD"},
        {"no_nul.bin", 255, std::string(255, 'A')},
        {"no_texts.bin", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        OpenAndRead(c.fixture, 0);
        EXPECT_EQ(stubContext.textsLength, c.length);
        EXPECT_EQ(stubContext.texts, textBuffer);
        EXPECT_EQ(0, std::memcmp(textBuffer, c.contents.data(), c.contents.size()));
        for (size_t i = c.contents.size(); i < sizeof textBuffer; ++i) ASSERT_EQ(textBuffer[i], 0) << i;
        _lclose(stubContext.payloadFile);
        stubContext.payloadFile = -1;
    }
}

// The offset field must stand in the .exe's file once, right after its marker, so that the
// builder can patch it: a patched copy of this program reads what the builder wrote.
TEST(StoredPayloadOffset, PatchedCopyReadsTheWrittenOffset) {
    char own[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, own, sizeof own);
    const LONG ownLength = FileLength(own);

    std::vector<char> image(static_cast<size_t>(ownLength));
    HFILE file = _lopen(own, OF_READ);
    ASSERT_EQ(_lread(file, image.data(), static_cast<UINT>(image.size())), image.size());
    _lclose(file);
    // The marker is taken from the field itself: no second copy of it in this program.
    char marker[4];
    for (int i = 0; i < 4; ++i) marker[i] = static_cast<char>(storedPayloadOffset[i]);
    int found = 0;
    for (size_t i = 0; i + 4 <= image.size(); ++i) found += std::memcmp(&image[i], marker, 4) == 0;
    EXPECT_EQ(found, 1);

    // The builder appended the payload to a copy of this file, so it begins at our length.
    SetEnvironmentVariableA("ENTRY_EXPECTED_OFFSET", std::to_string(ownLength).c_str());
    std::string command = "\"" + Fixture("patched_tests.exe") +
                          "\" --gtest_also_run_disabled_tests"
                          " --gtest_filter=StoredPayloadOffset.DISABLED_ChildReadsExpectedOffset";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    SetEnvironmentVariableA("ENTRY_EXPECTED_OFFSET", nullptr);
    EXPECT_EQ(exitCode, 0u);
}

// Run only by the test above, inside the patched copy.
TEST(StoredPayloadOffset, DISABLED_ChildReadsExpectedOffset) {
    const char* expected = std::getenv("ENTRY_EXPECTED_OFFSET");
    ASSERT_NE(expected, nullptr);
    std::string line = "setup.exe";
    ParseCommandLine(line.data(), GetModuleHandleA(nullptr));
    EXPECT_EQ(runPayloadOffset, std::atoi(expected));
    EXPECT_NE(runPayloadOffset, 0);
}

}  // namespace
