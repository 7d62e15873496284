#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "launcher/launcher.h"
#include "tests/win/file_tree.h"

namespace {

const std::string kFixedName = "C:\\~QJZ1034.TMP";

std::string TempPath() {
    char path[MAX_PATH + 1] = {};
    GetTempPathA(sizeof path, path);
    return path;
}

std::string WindowsDir() {
    char path[MAX_PATH + 1] = {};
    GetWindowsDirectoryA(path, sizeof path);
    return path;
}

std::string Directory(const std::string& path) { return path.substr(0, path.find_last_of('\\') + 1); }
std::string Name(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// MakeTempName into a buffer with a guard behind its 256 bytes.
std::string Make() {
    char buffer[256 + 64];
    std::memset(buffer, 0x5A, sizeof buffer);
    MakeTempName(buffer);
    for (size_t i = 256; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5A) << "written past at " << i;
    EXPECT_NE(std::memchr(buffer, 0, 256), nullptr);
    return buffer;
}

// A directory of our own, empty, whatever an earlier run left behind.
bool MakeFreshDirectory(const std::string& dir) {
    RemoveTree(dir);
    return CreateDirectoryA(dir.c_str(), nullptr) != 0;
}

// The names of the files in dir, in no particular order.
std::set<std::string> FileSet(const std::string& dir) {
    const std::vector<std::string> names = FilesIn(dir + "\\", "*");
    return {names.begin(), names.end()};
}

bool IsEmptyFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == 0 &&
           data.nFileSizeHigh == 0;
}

// Parses a command line so that tempDirArg points into it, as in a run.
struct SwitchLine {
    std::string line;
    explicit SwitchLine(const std::string& tail) : line("setup.exe " + tail) {
        stubContext.tempDirArg = nullptr;
        ParseCommandLine(line.data(), GetModuleHandleA(nullptr));
    }
};

TEST(MakeTempName, SystemTempDirectoryWithoutSwitch) {
    stubContext.tempDirArg = nullptr;
    std::string name = Make();
    EXPECT_EQ(Directory(name), TempPath());
    EXPECT_EQ(Name(name).substr(0, 3), "QJZ");
    EXPECT_TRUE(IsEmptyFile(name));
    DeleteFileA(name.c_str());
}

TEST(MakeTempName, DirectoryFromTheSwitch) {
    const std::string plain = TempPath() + "qjzplain" + std::to_string(GetCurrentProcessId());
    const std::string spaced = TempPath() + "qjz with space " + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(MakeFreshDirectory(plain));
    ASSERT_TRUE(MakeFreshDirectory(spaced));
    struct {
        const char* name;
        std::string tail;
        std::string directory;  // empty: the fixed name
    } const cases[] = {
        {"plain", "/M5=" + plain, plain},
        {"lower case, more words", "/m5=" + plain + " /Q", plain},
        {"a quote ends an unquoted value", "/M5=" + plain + "\"x", plain},
        {"a tab does not end an unquoted value", "/M5=" + plain + "\tx", ""},
        {"quoted with a space inside", "/M5=\"" + spaced + "\" /Q", spaced},
        {"quoted without closing quote", "/M5=\"" + spaced, spaced},
        {"ended by the 0x7F form", "/M5=" + plain + "\x7f" "0 D:\\X", plain},
        {"missing directory", "/M5=" + plain + "\\no such dir", ""},
        {"255 characters", "/M5=" + std::string(255, 'x'), ""},
        {"more than 255 characters", "/M5=" + plain + "\\" + std::string(300, 'x'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchLine line(c.tail);
        std::string name = Make();
        if (c.directory.empty()) {
            EXPECT_EQ(name, kFixedName);
            continue;
        }
        EXPECT_EQ(Directory(name), c.directory + "\\");
        EXPECT_EQ(Name(name).substr(0, 3), "QJZ");
        EXPECT_TRUE(IsEmptyFile(name));
        DeleteFileA(name.c_str());
    }
    RemoveDirectoryA(plain.c_str());
    RemoveDirectoryA(spaced.c_str());
    stubContext.tempDirArg = nullptr;
}

// An empty value goes to the platform unchanged: no fall-back to the temporary directory.
TEST(MakeTempName, EmptyValueIsNotTheTempDirectory) {
    SwitchLine line("/M5=");
    ASSERT_NE(stubContext.tempDirArg, nullptr);
    std::string name = Make();
    EXPECT_NE(Directory(name), TempPath());
    if (name != kFixedName) DeleteFileA(name.c_str());
    stubContext.tempDirArg = nullptr;
}

// A directory that takes the file but whose full name would not fit 255 characters: the
// file the platform made is removed again, and the fixed name is used.
TEST(MakeTempName, NameLongerThanTheBufferFallsBack) {
    const std::string deep = TempPath() + "qjzdeep" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(MakeFreshDirectory(deep));
    std::string dir = deep;
    // GetTempFileNameA takes directories up to MAX_PATH - 14 characters.
    while (dir.size() < 246) {
        dir += "\\" + std::string(std::min<size_t>(40, 245 - dir.size()), 'd');
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
    }
    ASSERT_EQ(dir.size(), 246u);
    // "\QJZ", the unique number, ".tmp": Windows writes the number in 4 hex digits, Wine in 1
    // to 4. Names with one digit are taken beforehand, so every name made here has at least
    // two and 256 or more characters.
    for (int number = 1; number < 16; ++number) {
        char seed[16];
        wsprintfA(seed, "\\QJZ%x.tmp", number);
        HANDLE file = CreateFileA((dir + seed).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << seed;
        CloseHandle(file);
    }
    const std::set<std::string> seeds = FileSet(dir);
    // The platform makes such a name here: MakeTempName gets one, not a failure.
    char probe[MAX_PATH + 1];
    ASSERT_NE(GetTempFileNameA(dir.c_str(), "QJZ", 0, probe), 0u);
    EXPECT_GT(std::strlen(probe), 255u) << probe;
    DeleteFileA(probe);

    SwitchLine line("/M5=" + dir);
    EXPECT_EQ(Make(), kFixedName);
    EXPECT_EQ(FileSet(dir), seeds) << "a file was left behind";
    RemoveTree(deep);
    stubContext.tempDirArg = nullptr;
}

// A temporary directory too long for the buffer is not used as if the call had succeeded:
// the Windows directory takes its place.
TEST(MakeTempName, OverlongTempPathFallsBackToWindowsDirectory) {
    char saved[1024] = {};
    const DWORD hadTmp = GetEnvironmentVariableA("TMP", saved, sizeof saved);
    // Longer than 255 but within MAX_PATH: longer ones the platform refuses with 0.
    SetEnvironmentVariableA("TMP", ("C:\\" + std::string(254, 't')).c_str());
    char probe[256];
    const DWORD needed = GetTempPathA(sizeof probe, probe);
    stubContext.tempDirArg = nullptr;
    std::string name = Make();
    SetEnvironmentVariableA("TMP", hadTmp ? saved : nullptr);
    ASSERT_GE(needed, 256u) << "the platform ignored TMP";
    EXPECT_EQ(Directory(name), WindowsDir() + "\\");
    EXPECT_EQ(Name(name).substr(0, 3), "QJZ");
    if (name != kFixedName) DeleteFileA(name.c_str());
}

}  // namespace
