// Whole runs of setup programs under Wine: what the engine is handed, what the launcher does
// with every switch, every stop of the start-up road with its box and exit code, and the exit
// actions. The expected header values are read from the setup programs' own bytes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/e2e/run.h"

namespace {

const std::string kHead = "Could not initialize installation. ";
// The owner of a box shown once the windows exist: the background window, whose name is one
// space (the splash window's is the title). Boxes before that have none ("").
const std::string kBackgroundOwner = "QXRVInstall ' '";

uint32_t Le32(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The payload header as the builder wrote it, and where the launcher's own items end.
struct Payload {
    uint32_t offset = 0;
    uint8_t flags[4] = {};
    int16_t gradient[6] = {};
    uint32_t words[2] = {};
    int32_t sizes[16] = {};
    // The payload offset plus the compressed bytes of the splash, the script and the engine.
    uint32_t afterLauncherItems = 0;
};

Payload ReadPayload(const Bytes& file, uint32_t offset) {
    Payload p;
    p.offset = offset;
    std::memcpy(p.flags, &file[offset + 1], 4);
    std::memcpy(p.gradient, &file[offset + 5], 12);
    std::memcpy(p.words, &file[offset + 17], 8);
    std::memcpy(p.sizes, &file[offset + 25], 64);
    size_t item = offset + 92 + file[offset + 91];
    p.afterLauncherItems = offset;
    const bool pkzip = p.flags[1] & 1;
    for (int stored : {p.sizes[15] >= 1 ? p.sizes[14] : 0, p.sizes[1], p.sizes[2]}) {
        if (!stored) continue;
        uint32_t overhead = pkzip ? 30 + (file[item + 26] | file[item + 27] << 8) : 4;
        p.afterLauncherItems += stored - overhead;
        item += stored;
    }
    return p;
}

// The payload offset stored behind the marker A4 E7 9D 72.
uint32_t StoredOffset(const Bytes& exe) {
    for (size_t i = 0; i + 8 <= exe.size(); ++i) {
        if (exe[i] == 0xA4 && exe[i + 1] == 0xE7 && exe[i + 2] == 0x9D && exe[i + 3] == 0x72) return Le32(exe, i + 4);
    }
    return 0;
}

template <typename T>
std::string Joined(const T* values, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(values[i]) + (i + 1 < count ? "," : "");
    return text;
}

std::string Hex(uint32_t value, int digits = 0) {
    char text[16];
    wsprintfA(text, digits ? "0x%08x" : "0x%x", value);
    return text;
}

// The box's text: the head, the detail, then, when the launcher found a last-error code, a
// space and the system's text for it, which the tests cannot always predict.
void ExpectBox(const std::string& box, const std::string& detail) {
    const std::string expected = kHead + detail;
    ASSERT_EQ(box.substr(0, expected.size()), expected);
    std::string rest = box.substr(expected.size());
    EXPECT_TRUE(rest.empty() || rest[0] == ' ') << box;
}

// No run leaves its temporary library behind.
void ExpectNoLibraryLeft(const std::string& dir) {
    EXPECT_TRUE(FilesIn(dir, "QJZ*.tmp").empty()) << dir;
}

// The engine was loaded from a "QJZ" file in dir, and that file is gone.
void ExpectLibraryWasIn(const std::string& library, const std::string& dir) {
    EXPECT_EQ(lstrcmpiA(library.substr(0, dir.size() + 3).c_str(), (dir + "QJZ").c_str()), 0) << library;
    EXPECT_FALSE(FileExists(library)) << library;
    ExpectNoLibraryLeft(dir);
}

void ExpectSameFile(const std::string& unpacked, const std::string& original) {
    Bytes got = ReadBytes(unpacked), want = ReadBytes(original);
    EXPECT_EQ(got.size(), want.size()) << unpacked;
    EXPECT_TRUE(got == want) << unpacked << " differs from " << original;
}

std::string Fixture(const std::string& name) {
    return CaseDir() + "fixtures\\" + name;
}

// As the engine logs a CRC-32.
std::string FileCrc(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return Hex(Crc32(bytes.data(), bytes.size()), 8);
}

std::string CaseName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

// Writes a copy of the setup program exe, beside it, whose import of the system function `from`
// names `to` instead: a call that the program makes as usual but that fails as the test needs.
// `to` may not be longer than `from`, and `from` must stand in the program once.
bool CopyWithImport(const std::string& exe, const char* from, const char* to, const std::string& copy) {
    Bytes bytes = ReadBytes(CaseDir() + exe);
    const size_t length = std::strlen(from) + 1;  // with its NUL
    auto at = std::search(bytes.begin(), bytes.end(), from, from + length);
    EXPECT_NE(at, bytes.end()) << from;
    EXPECT_TRUE(at == bytes.end() || std::search(at + 1, bytes.end(), from, from + length) == bytes.end()) << from;
    EXPECT_LE(std::strlen(to), std::strlen(from));
    if (at == bytes.end() || std::strlen(to) > std::strlen(from)) return false;
    std::fill(at, at + length, 0);
    std::copy(to, to + std::strlen(to), at);
    HANDLE out = CreateFileA((CaseDir() + copy).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(out, bytes.data(), bytes.size(), &written, nullptr);
    CloseHandle(out);
    return written == bytes.size();
}

// ---------------------------------------------------------------------------------------------
// A run that reaches the engine: the record, the arguments, the items, CRC and the hooks.

class NormalRun : public ::testing::TestWithParam<const char*> {};

TEST_P(NormalRun, EngineSeesTheRecordAndUnpacksTheRest) {
    const std::string exe = GetParam();
    const Bytes file = ReadBytes(CaseDir() + exe);
    const Payload payload = ReadPayload(file, StoredOffset(file));
    const bool splash = payload.sizes[15] >= 1;
    RunResult run = RunSetup(CaseName(), exe, "extra words");
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.exitCode, 5u);  // 65536 + 5: the low 16 bits
    auto& log = run.engine;

    // Header values, as they stand in the file.
    EXPECT_EQ(log["record.payloadOffset"], std::to_string(payload.offset));
    char flags[16];
    wsprintfA(flags, "%02x,%02x,%02x,%02x", payload.flags[0], payload.flags[1], payload.flags[2], payload.flags[3]);
    EXPECT_EQ(log["record.headerFlags"], flags);
    EXPECT_EQ(log["record.gradient"], Joined(payload.gradient, 6));
    EXPECT_EQ(log["record.headerWords"], Hex(payload.words[0]) + "," + Hex(payload.words[1]));
    EXPECT_EQ(log["record.sizes"], Joined(payload.sizes, 16));
    EXPECT_EQ(payload.sizes[13], static_cast<int32_t>(file.size()));

    // Where the launcher's own items left the payload file, and what it wrote.
    EXPECT_EQ(log["record.filePosition"], std::to_string(payload.afterLauncherItems));
    const size_t engineSize = ReadBytes(CaseDir() + "engine.dll").size();
    EXPECT_EQ(log["record.writtenBytes"], std::to_string(engineSize));
    EXPECT_EQ(log["record.countedBytes"], std::to_string(engineSize));  // flag byte 2 bit 0
    EXPECT_EQ(log["record.volumeBase"], "0");
    EXPECT_EQ(log["record.abortFlag"], "0");
    EXPECT_EQ(log["record.errorCode"], "0");
    EXPECT_EQ(log["record.reserved29"], "000000");
    EXPECT_EQ(log["record.memorySink"], "0");
    EXPECT_GE(std::stoi(log["record.payloadFile"]), 0);
    EXPECT_EQ(log["record.silentMode"], "0");
    EXPECT_EQ(log["record.splashShowing"], splash ? "1" : "0");
    EXPECT_EQ(log["record.palette"] != "0", splash);  // the 8-bit splash's palette
    EXPECT_EQ(log["record.paintFlags"], payload.flags[1] & 0x10 ? "1" : "0");
    EXPECT_GT(std::stoi(log["record.clientWidth"]), 0);
    EXPECT_GT(std::stoi(log["record.clientHeight"]), 0);

    // Windows, module, functions, memory.
    EXPECT_EQ(log["mainWindow.class"], "QXRVInstall");
    // With a splash the engine shows the background; without one (window mode 0) it is up at once.
    EXPECT_EQ(log["mainWindow.visible"], splash ? "0" : "1");
    EXPECT_EQ(log["splashWindow.class"], splash ? "QXRVInstall" : "");
    if (splash) {
        EXPECT_EQ(log["splashWindow.size"], "120x90");
        EXPECT_EQ(log["splashWindow.visible"], "1");
        EXPECT_EQ(log["splashHandle.lockedAddress"], "1");
        EXPECT_EQ(log["splashBitmap.crc"], FileCrc(Fixture("splash.bmp")));
    } else {
        EXPECT_EQ(log["record.splashHandle"], "0");
        EXPECT_EQ(log["record.splashBitmap"], "0");
    }
    EXPECT_EQ(log["instance.isExe"], "1");
    EXPECT_EQ(log["extractItem.inExe"], "1");
    EXPECT_EQ(log["updateCrc.inExe"], "1");
    EXPECT_EQ(log["script.lockedAddress"], "1");
    EXPECT_EQ(lstrcmpiA(log["payloadPath"].c_str(), (CaseDir() + exe).c_str()), 0) << log["payloadPath"];

    // ZarnMain's arguments.
    EXPECT_EQ(log["arg.tail"], "extra words");
    EXPECT_EQ(log["arg.exitAction"], "1");
    EXPECT_EQ(log["arg.followUpEmpty"], "1");

    // The remaining items, through extractItem, into files and into memory.
    const char* names[] = {"item1.txt", "item2.txt", "item3.txt"};
    for (int k = 3; k <= 5; ++k) {
        const std::string key = "extract." + std::to_string(k);
        EXPECT_EQ(log[key + ".result"], "0") << key;
        EXPECT_EQ(log[key + ".errorCode"], "0") << key;
        EXPECT_EQ(log[key + ".abortFlag"], "0") << key;
        EXPECT_EQ(log[key + ".storedCrc"], FileCrc(Fixture(names[k - 3]))) << key;
        EXPECT_GE(std::stoi(log[key + ".blocks"]), 1) << key;  // UpdateScreen(1) before each block
        ExpectSameFile(run.dir + "item" + std::to_string(k - 2) + ".out", Fixture(names[k - 3]));
    }
    EXPECT_GT(std::stoi(log["extract.3.blocks"]), 1);
    EXPECT_EQ(log["extract.4.bytes"], "20000");
    // The engine zeroed writtenBytes at its start; only file sinks count.
    EXPECT_EQ(log["extract.3.writtenBytes"], "400000");
    EXPECT_EQ(log["extract.5.writtenBytes"], "403000");

    EXPECT_EQ(log["crc.reset"], "0");
    EXPECT_EQ(log["crc.hello"], "0x3610a686");
    EXPECT_EQ(log["handleFtp"], "0x401,0x1234,0x5678");
    // The exports by their decorated names: the write hook writes, the window procedure is
    // the class's.
    EXPECT_EQ(log["export.StubFileWrite.result"], "8");
    const Bytes exported = ReadBytes(run.dir + "exported.out");
    EXPECT_EQ(std::string(exported.begin(), exported.end()), "exported");
    EXPECT_EQ(log["export.MainWndProc.isClassProc"], "1");

    ExpectLibraryWasIn(log["engine.path"], run.tempDir);

    // No logon end, no command; the splash palette deleted at the end, and no palette
    // deleted when there was none.
    ASSERT_FALSE(run.hooks.empty());
    EXPECT_EQ(run.hooks[0], "installed=4");
    EXPECT_EQ(run.hooks.size(), splash ? 2u : 1u);
    if (splash) {
        EXPECT_EQ(run.hooks.back(), "DeleteObject palette=" + Hex(std::stoul(log["record.palette"])));
    }
}

INSTANTIATE_TEST_SUITE_P(ItemForms, NormalRun, ::testing::Values("normal.exe", "normal_pkzip.exe", "no_splash.exe"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::strlen(info.param) - 4); });

// ---------------------------------------------------------------------------------------------
// The switches.

struct SwitchCase {
    const char* name;
    const char* tail;          // the command line after the program name; {dir} for a directory
    const char* silentMode;
    bool splash;
    const char* backgroundVisible;
    const char* tempSubdir;    // the name of the /M5= directory, or null
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class Switches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(Switches, EachTakesItsEffect) {
    const SwitchCase& c = GetParam();
    std::string tail = c.tail;
    std::string libraryDir;
    if (c.tempSubdir) {
        // The /M5= directory lies beside the run directory, which RunSetup empties.
        const std::string parent = CaseDir() + "runs\\" + CaseName() + "_m5";
        RemoveTree(parent);
        CreateDirectoryA((CaseDir() + "runs").c_str(), nullptr);
        CreateDirectoryA(parent.c_str(), nullptr);
        libraryDir = parent + "\\" + c.tempSubdir;
        ASSERT_TRUE(CreateDirectoryA(libraryDir.c_str(), nullptr));
        tail.replace(tail.find("{dir}"), 5, libraryDir);
        libraryDir += "\\";
    }
    RunResult run = RunSetup(CaseName(), "normal.exe", tail);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.exitCode, 5u);
    auto& log = run.engine;
    EXPECT_EQ(log["arg.tail"], tail);
    EXPECT_EQ(log["record.silentMode"], c.silentMode);
    EXPECT_EQ(log["splashWindow.class"], c.splash ? "QXRVInstall" : "");
    EXPECT_EQ(log["record.splashShowing"], c.splash ? "1" : "0");
    // The splash is unpacked whatever the switch; its palette comes with its window.
    EXPECT_EQ(log["splashBitmap.crc"], FileCrc(Fixture("splash.bmp")));
    EXPECT_EQ(log["record.palette"] != "0", c.splash);
    EXPECT_EQ(log["mainWindow.visible"], c.backgroundVisible);

    ExpectLibraryWasIn(log["engine.path"], libraryDir.empty() ? run.tempDir : libraryDir);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Switches,
    ::testing::Values(SwitchCase{"Silent", "/S", "1", false, "0", nullptr},
                      SwitchCase{"NoSplash", "/M4", "0", false, "1", nullptr},
                      SwitchCase{"Hidden", "/X=", "0", false, "0", nullptr},
                      SwitchCase{"TempDir", "/M5={dir}", "0", true, "0", "plain"},
                      SwitchCase{"QuotedTempDir", "/M5=\"{dir}\" /Q", "0", true, "0", "with space"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The payload in another file (the 0x7F form), at the stored offset plus the given number.

TEST(EndToEnd, PayloadFromAnotherFileAtAddedOffset) {
    const std::string data = CaseDir() + "payload.bin";
    RunResult run = RunSetup(CaseName(), "stub24.exe", "/S \x7f" "1000 " + data);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.engine["arg.tail"], "/S ");  // ends before the 0x7F
    EXPECT_EQ(run.engine["record.payloadOffset"], "1024");
    EXPECT_EQ(run.engine["payloadPath"], data);
    EXPECT_EQ(run.engine["record.silentMode"], "1");
    const Payload payload = ReadPayload(ReadBytes(data), 1024);
    EXPECT_EQ(run.engine["record.filePosition"], std::to_string(payload.afterLauncherItems));
    ExpectSameFile(run.dir + "item1.out", Fixture("item1.txt"));
    ExpectSameFile(run.dir + "item2.out", Fixture("item2.txt"));
    ExpectNoLibraryLeft(run.tempDir);
}

// ---------------------------------------------------------------------------------------------
// Stops of the start-up road: each shows its box once and ends with exit code 1.

TEST(EarlyStops, PayloadFileDoesNotOpen) {
    const std::string missing = CaseDir() + "runs\\no such file.bin";
    RunResult run = RunSetup(CaseName(), "stub24.exe", "\x7f" "0 " + missing);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], kHead + missing + " " + SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(run.boxOwners[0], "");
    EXPECT_TRUE(run.engine.empty());
    ExpectNoLibraryLeft(run.tempDir);
}

TEST(EarlyStops, WindowsCannotBeMade) {
    // IsMenu answers 0 for the class description's address: registering the class fails, as it
    // would without a window station.
    const std::string copy = "no_windows.exe";
    ASSERT_TRUE(CopyWithImport("normal.exe", "RegisterClassA", "IsMenu", copy));

    RunResult run = RunSetup(CaseName(), copy, "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_TRUE(run.boxes.empty());  // no window to own a box: the stop is silent
    EXPECT_TRUE(run.engine.empty());
    ExpectNoLibraryLeft(run.tempDir);
}

// GetModuleFileNameA cuts the launcher's own name at 256 characters or more; what it kept may
// name another file, so such a launcher opens nothing. The cut name does not matter when the
// payload lies in another file (the 0x7F form).
TEST(EarlyStops, LauncherPathOf256CharactersIsRefused) {
    const struct {
        size_t length;
        const char* exe;
        std::string tail;
        bool refused;
    } cases[] = {
        {255, "normal.exe", "", false},
        {256, "normal.exe", "", true},
        {256, "stub24.exe", "\x7f" "1000 " + CaseDir() + "payload.bin", false},
    };
    for (const auto& c : cases) {
        const std::string name = CaseName() + "_" + std::to_string(c.length) + "_" + std::string(c.exe, 4);
        SCOPED_TRACE(name);
        // Beside the run directory, which RunSetup empties.
        const std::string dir = CaseDir() + "runs\\" + name + "_exe";
        RemoveTree(dir);
        CreateDirectoryA((CaseDir() + "runs").c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
        ASSERT_LT(dir.size() + 6, c.length);
        const std::string path = dir + "\\" + std::string(c.length - dir.size() - 5, 's') + ".exe";
        ASSERT_TRUE(CopyFileA((CaseDir() + c.exe).c_str(), path.c_str(), FALSE));
        ASSERT_EQ(path.size(), c.length);
        // Another setup program where the cut name points.
        if (c.refused) {
            ASSERT_TRUE(CopyFileA((CaseDir() + c.exe).c_str(), path.substr(0, 255).c_str(), FALSE));
        }

        RunResult run = RunSetup(name, path.substr(CaseDir().size()), c.tail);
        ASSERT_TRUE(run.finished);
        if (c.refused) {
            EXPECT_EQ(run.exitCode, 1u);
            ASSERT_EQ(run.boxes.size(), 1u);
            EXPECT_EQ(run.boxes[0], kHead + path.substr(0, 255) + " " + SystemText(ERROR_FILENAME_EXCED_RANGE));
            EXPECT_EQ(run.boxOwners[0], "");
            EXPECT_TRUE(run.engine.empty());
        } else {
            EXPECT_EQ(run.exitCode, 5u);
            EXPECT_TRUE(run.boxes.empty());
            const std::string payload = c.tail.empty() ? path : CaseDir() + "payload.bin";
            EXPECT_EQ(lstrcmpiA(run.engine["payloadPath"].c_str(), payload.c_str()), 0) << run.engine["payloadPath"];
        }
        ExpectNoLibraryLeft(run.tempDir);
    }
}

TEST(EarlyStops, FileLengthDiffers) {
    const Bytes file = ReadBytes(CaseDir() + "length.exe");
    RunResult run = RunSetup(CaseName(), "length.exe", "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    ExpectBox(run.boxes[0], "File size expected=" + std::to_string(file.size() - 10) +
                                ", size returned=" + std::to_string(file.size()) + ".");
    EXPECT_EQ(run.boxOwners[0], kBackgroundOwner);
    EXPECT_TRUE(run.engine.empty());
    ExpectNoLibraryLeft(run.tempDir);
}

// Blocks that cannot be had: a splash of 2 GB (before the windows), a script of negative size
// (after them).
struct MemoryStop {
    const char* exe;
    const char* owner;
};

void PrintTo(const MemoryStop& c, std::ostream* out) {
    *out << c.exe;
}

class MemoryStops : public ::testing::TestWithParam<MemoryStop> {};

TEST_P(MemoryStops, EndWithAStartUpError) {
    RunResult run = RunSetup(CaseName(), std::string(GetParam().exe) + ".exe", "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    ExpectBox(run.boxes[0], "Not enough memory.");
    EXPECT_EQ(run.boxOwners[0], GetParam().owner);
    EXPECT_TRUE(run.engine.empty());
    ExpectNoLibraryLeft(run.tempDir);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, MemoryStops,
                         ::testing::Values(MemoryStop{"memory_2g", ""},
                                           MemoryStop{"script_negative", kBackgroundOwner.c_str()}),
                         [](const auto& info) { return std::string(info.param.exe); });

// The fixed fallback name C:\~QJZ1034.TMP: used when the /M5= directory does not exist, and
// shown in the box when it cannot be opened. One test, so that no two runs share the name.
TEST(EarlyStops, FixedTemporaryName) {
    const std::string fixed = "C:\\~QJZ1034.TMP";
    RemoveTree(fixed);
    DeleteFileA(fixed.c_str());
    const std::string tail = "/M5=" + CaseDir() + "runs\\no such directory";

    RunResult used = RunSetup(CaseName() + "_used", "normal.exe", tail);
    ASSERT_TRUE(used.finished);
    EXPECT_EQ(used.exitCode, 5u);
    EXPECT_TRUE(used.boxes.empty());
    EXPECT_EQ(lstrcmpiA(used.engine["engine.path"].c_str(), fixed.c_str()), 0) << used.engine["engine.path"];
    EXPECT_FALSE(FileExists(fixed));

    // A directory in the file's place: it can be neither created nor opened.
    ASSERT_TRUE(CreateDirectoryA(fixed.c_str(), nullptr));
    RunResult refused = RunSetup(CaseName() + "_refused", "normal.exe", tail);
    RemoveDirectoryA(fixed.c_str());
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1u);
    ASSERT_EQ(refused.boxes.size(), 1u);
    ExpectBox(refused.boxes[0], fixed);
    EXPECT_EQ(refused.boxOwners[0], kBackgroundOwner);
    EXPECT_TRUE(refused.engine.empty());
}

// ---------------------------------------------------------------------------------------------
// Failures once the library has been unpacked: the box, exit code 1, the library deleted.

struct LateStop {
    const char* exe;
    const char* detail;  // null: the CRC message with the temporary path
    // While the box is up, the background window is repainted and sent WM_USER+1 and a tick
    // of a timer other than 8297: each would call a bound engine hook.
    bool probeHooks = false;
};

void PrintTo(const LateStop& c, std::ostream* out) {
    *out << c.exe;
}

class LateStops : public ::testing::TestWithParam<LateStop> {};

// The CRC message names the temporary file: check its form and return the path.
std::string CrcMessagePath(const std::string& box, const std::string& dir) {
    const std::string front = kHead + "Could not extract Zarn0132.dll to '";
    const std::string back = "', CRC does not match.";
    EXPECT_EQ(box.substr(0, front.size()), front) << box;
    size_t end = box.find(back, front.size());
    EXPECT_NE(end, std::string::npos) << box;
    if (end == std::string::npos) return "";
    std::string rest = box.substr(end + back.size());
    EXPECT_TRUE(rest.empty() || rest[0] == ' ') << box;
    std::string path = box.substr(front.size(), end - front.size());
    EXPECT_EQ(lstrcmpiA(path.substr(0, dir.size() + 3).c_str(), (dir + "QJZ").c_str()), 0) << path;
    return path;
}

// One box owned by the background window (the CRC message when detail is null), exit code 1,
// no engine run, and the library deleted.
void ExpectLateStop(const RunResult& run, const char* detail) {
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxOwners[0], kBackgroundOwner);
    if (detail) {
        ExpectBox(run.boxes[0], detail);
    } else {
        std::string path = CrcMessagePath(run.boxes[0], run.tempDir);
        EXPECT_FALSE(FileExists(path));
    }
    EXPECT_TRUE(run.engine.empty());
    ExpectNoLibraryLeft(run.tempDir);
}

struct HookProbe {
    bool repainted = false;
    bool ftpDelivered = false;
    bool tickDelivered = false;
};

BeforeAnswer ProbeHooks(HookProbe* probe) {
    return [probe](HWND box) {
        HWND owner = GetWindow(box, GW_OWNER);
        if (!owner || !IsWindowVisible(owner)) return;
        // Painted inside the box's loop before RedrawWindow returns: nothing left to paint.
        RedrawWindow(owner, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        probe->repainted = !GetUpdateRect(owner, nullptr, FALSE);
        DWORD_PTR answer;
        probe->ftpDelivered = SendMessageTimeoutA(owner, WM_USER + 1, 1, 2, SMTO_NORMAL, 5000, &answer) != 0;
        probe->tickDelivered = SendMessageTimeoutA(owner, WM_TIMER, 1, 0, SMTO_NORMAL, 5000, &answer) != 0;
    };
}

TEST_P(LateStops, ShowTheirBoxAndDeleteTheLibrary) {
    const LateStop& c = GetParam();
    HookProbe probe;
    RunResult run =
        RunSetup(CaseName(), std::string(c.exe) + ".exe", "", c.probeHooks ? ProbeHooks(&probe) : BeforeAnswer{});
    ExpectLateStop(run, c.detail);
    if (c.probeHooks) {
        EXPECT_TRUE(probe.repainted);
        EXPECT_TRUE(probe.ftpDelivered);
        EXPECT_TRUE(probe.tickDelivered);
        // The refused library's hooks note every call made before its ZarnMain.
        const Bytes early = ReadBytes(run.dir + "early_hooks.log");
        EXPECT_EQ(std::string(early.begin(), early.end()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, LateStops,
    ::testing::Values(LateStop{"damaged_splash", nullptr}, LateStop{"damaged_script", nullptr},
                      LateStop{"damaged_engine", nullptr},
                      // Items that unpack to more than the header said stay inside their blocks.
                      LateStop{"script_overflow", nullptr}, LateStop{"splash_overflow", nullptr},
                      // A payload file that ends inside the header's fixed fields.
                      LateStop{"short_header", nullptr},
                      LateStop{"not_a_library", "System DLLs corrupt or missing."},
                      LateStop{"no_main", "System DLLs corrupt or missing.", true},
                      LateStop{"no_file_write", "System DLLs corrupt or missing.", true}),
    [](const auto& info) { return std::string(info.param.exe); });

// Every write of the engine library into its temporary file falls short: the copy's import of
// _lwrite names _lread instead, which reads nothing from the new, empty file and returns 0.
TEST(EndToEnd, ShortWriteOfTheEngineLibrary) {
    const std::string copy = "short_library_write.exe";
    ASSERT_TRUE(CopyWithImport("normal.exe", "_lwrite", "_lread", copy));
    ExpectLateStop(RunSetup(CaseName(), copy, ""), nullptr);
}

TEST(EndToEnd, LongTemporaryPathFitsTheCrcMessage) {
    // A /M5= directory that makes the library's path 255 characters long: "\QJZ", a unique
    // number of 4 hex digits, ".tmp".
    const std::string base = CaseDir() + "runs\\" + CaseName() + "_dir";
    const std::string dir = base + "\\" + std::string(255 - 12 - base.size() - 1, 'd');
    CreateDirectoryA((CaseDir() + "runs").c_str(), nullptr);
    CreateDirectoryA(base.c_str(), nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);
    ASSERT_EQ(GetFileAttributesA(dir.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY)) << dir.size();
    // Wine writes the number in 1 to 4 hex digits (Windows always in 4) and moves on from a
    // name that is taken to the next number: every name with fewer digits is taken beforehand.
    // The seeds stay from run to run (Wine takes seconds to make them all); anything else in
    // the directory goes before the run.
    std::set<std::string> missing;
    for (uint32_t number = 1; number < 0x1000; ++number) {
        char seed[16];
        wsprintfA(seed, "QJZ%x.tmp", number);
        missing.insert(seed);
    }
    for (const std::string& name : FilesIn(dir + "\\", "*")) {
        if (missing.erase(name)) continue;
        DeleteFileA((dir + "\\" + name).c_str());
        RemoveTree(dir + "\\" + name);
    }
    for (const std::string& name : missing) {
        HANDLE file = CreateFileA((dir + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
        CloseHandle(file);
    }

    RunResult run = RunSetup(CaseName(), "damaged_engine.exe", "/M5=" + dir);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    const std::string path = CrcMessagePath(run.boxes[0], dir + "\\");
    EXPECT_EQ(path.size(), 255u);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(FilesIn(dir + "\\", "*").size(), 0xFFFu);  // the seeds alone
}

// ---------------------------------------------------------------------------------------------
// The exit actions: what reaches ExitWindowsEx and WinExec, in which order.

struct ExitCase {
    const char* exe;
    bool olderLine;           // the run sees the older Windows line
    const char* exitWindows;  // the hook's line, or null when the logon must not end
    const char* command;
};

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.exe;
}

class ExitActions : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitActions, EndTheLogonThenStartTheCommand) {
    const ExitCase& c = GetParam();
    RunResult run = RunSetup(CaseName(), std::string(c.exe) + ".exe", "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());
    std::vector<std::string> expected = {"installed=4"};
    if (c.olderLine) expected.push_back("olderLine=1");
    if (c.exitWindows) {
        // The shutdown privilege, enabled alone, with no previous state asked for.
        expected.push_back("AdjustTokenPrivileges disableAll=0 SeShutdownPrivilege=2 count=1 length=0 previous=0 "
                           "returnLength=0");
        expected.push_back(c.exitWindows);
    }
    expected.push_back(std::string("WinExec show=5 command=") + c.command);
    // The splash palette, deleted before the exit actions, is checked with the normal runs.
    std::vector<std::string> seen;
    for (const auto& line : run.hooks) {
        if (line.rfind("DeleteObject", 0) != 0) seen.push_back(line);
    }
    EXPECT_EQ(seen, expected);
    ExpectNoLibraryLeft(run.tempDir);
}

// Wine reports the NT line, where 66 logs off (EWX_LOGOFF 0) and every other value restarts
// (EWX_REBOOT 2), without a forcing flag; on the older line 66 restarts too.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ExitActions,
    ::testing::Values(ExitCase{"exit_1", false, nullptr, "followup.exe /q 1"},
                      ExitCase{"exit_66", false, "ExitWindowsEx flags=0 reason=0", "followup.exe /q 66"},
                      ExitCase{"exit_67", false, "ExitWindowsEx flags=2 reason=0", "followup.exe /q 67"},
                      ExitCase{"exit_0", false, "ExitWindowsEx flags=2 reason=0", "followup.exe /q 0"},
                      ExitCase{"exit_66_older", true, "ExitWindowsEx flags=2 reason=0", "followup.exe /q 66"}),
    [](const auto& info) { return std::string(info.param.exe); });

// ---------------------------------------------------------------------------------------------
// What the engine does through the record while it runs.

TEST(EngineAtWork, TakesTheSplashDownShowsTheBackgroundAndLeavesAPalette) {
    RunResult run = RunSetup(CaseName(), "splash.exe", "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    auto& log = run.engine;
    EXPECT_EQ(log["splash.fell"], "1");  // the splash timer's tick
    EXPECT_EQ(log["splash.destroyed"], "1");
    EXPECT_EQ(log["background.visible"], "1");
    EXPECT_GE(std::stoi(log["background.paints"]), 1);  // DisplayGraphics ends each paint
    EXPECT_EQ(log["background.paintedIsMain"], "1");
    ASSERT_FALSE(log["palette.stored"].empty());
    // The launcher deletes the engine's palette, and only that one: the engine deleted the
    // splash palette itself.
    std::vector<std::string> deleted;
    for (const auto& line : run.hooks) {
        if (line.rfind("DeleteObject", 0) == 0) deleted.push_back(line);
    }
    EXPECT_EQ(deleted, std::vector<std::string>{"DeleteObject palette=" + log["palette.stored"]});
    ExpectNoLibraryLeft(run.tempDir);
}

TEST(EngineAtWork, ShortWriteSetsErrorCodeAndAbort) {
    RunResult run = RunSetup(CaseName(), "short_write.exe", "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.engine["extract.3.errorCode"], "1");
    EXPECT_EQ(run.engine["extract.3.abortFlag"], "1");
    EXPECT_EQ(ReadBytes(run.dir + "item1.out").size(), 100u);
    ExpectNoLibraryLeft(run.tempDir);
}

TEST(EngineAtWork, DiskPromptHandsOverAnotherHandle) {
    const Bytes file = ReadBytes(CaseDir() + "disk_prompt.exe");
    const Payload payload = ReadPayload(file, StoredOffset(file));
    RunResult run = RunSetup(CaseName(), "disk_prompt.exe", "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    const int compressed = payload.sizes[3] - 4;
    EXPECT_EQ(run.engine["diskPrompt.args"],
              std::to_string(compressed) + "," + std::to_string(compressed < 0x8000 ? compressed : 0x8000));
    EXPECT_GE(std::stoi(run.engine["diskPrompt.newHandle"]), 0);
    EXPECT_EQ(run.engine["extract.3.errorCode"], "0");
    ExpectSameFile(run.dir + "item1.out", Fixture("item1.txt"));
    // The next item comes from the new handle, where the first one ended.
    EXPECT_EQ(run.engine["extract.4.errorCode"], "0");
    ExpectSameFile(run.dir + "item2.out", Fixture("item2.txt"));
    ExpectNoLibraryLeft(run.tempDir);
}

TEST(EngineAtWork, CloseCommandDuringAnItemStopsIt) {
    RunResult run = RunSetup(CaseName(), "close.exe", "");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    auto& log = run.engine;
    EXPECT_EQ(log["close.sentAtBlock"], "2");
    EXPECT_EQ(log["extract.3.abortFlag"], "1");
    EXPECT_EQ(log["extract.3.errorCode"], "0");  // an abort is no damage
    EXPECT_EQ(log["extract.3.blocks"], "2");
    EXPECT_EQ(log["extract.3.closedWindowExists"], "1");  // the close command is swallowed
    const size_t written = ReadBytes(run.dir + "item1.out").size();
    EXPECT_LT(written, ReadBytes(Fixture("item1.txt")).size());
    EXPECT_EQ(written % 0x8000, 0u);
    ExpectNoLibraryLeft(run.tempDir);
}

}  // namespace
