// PKZIP-form items as a real archiver writes them: archives made at test time by the `zip`
// program, each entry unpacked by ExtractItem straight from its local file header.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/inflate_support.h"

namespace inflate_test {
namespace {

namespace fs = std::filesystem;

// Entry content by name; every one compresses well, so that zip deflates it rather than
// storing it. The names differ in length, so that L varies.
struct Source {
    const char* name;
    Bytes content;
};

const std::vector<Source>& Sources() {
    static const std::vector<Source> sources = [] {
        Bytes runs(50000, 0);
        for (int i = 0; i < 50000; ++i) runs.push_back(static_cast<uint8_t>(i / 700));
        return std::vector<Source>{
            {"readme.txt", TextInput(120000)},
            {"data/engine.bin", BinaryInput(70000)},
            {"s.txt", TextInput(700)},
            {"data/a_rather_longer_name_for_the_runs_entry.dat", runs},
        };
    }();
    return sources;
}

class TempDir {
public:
    TempDir() {
        char path[] = "/tmp/pkziptestXXXXXX";
        if (mkdtemp(path)) path_ = path;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool WriteFile(const fs::path& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the sources into a fresh directory and archives them with zip at the given level.
// -X leaves out the extra fields, which the PKZIP item form cannot carry.
Bytes MakeArchive(const TempDir& dir, const std::string& level) {
    if (dir.path().empty()) {
        ADD_FAILURE() << "no temporary directory";
        return {};
    }
    std::string names;
    for (const Source& s : Sources()) {
        const fs::path file = dir.path() / s.name;
        fs::create_directories(file.parent_path());
        if (!WriteFile(file, s.content)) {
            ADD_FAILURE() << "cannot write " << file;
            return {};
        }
        names += std::string(" ") + s.name;
    }
    const std::string command = "cd '" + dir.path().string() + "' && zip -q -X -Z deflate " + level +
                                " archive.zip" + names + " 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
        ADD_FAILURE() << "`" << command << "` failed with status " << status
                      << " (is the zip program installed? scripts/setup installs it)";
        return {};
    }
    return ReadFile(dir.path() / "archive.zip");
}

uint32_t Le(const Bytes& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

struct Entry {
    std::string name;
    size_t offset;     // of the local file header
    uint32_t crc;
    uint32_t compressedSize;
    int32_t storedSize;  // header, name and data: the item as ExtractItem sees it
};

// Walks the local file headers from the archive's start up to the central directory.
std::vector<Entry> LocalEntries(const Bytes& archive) {
    std::vector<Entry> entries;
    size_t at = 0;
    while (at + 30 <= archive.size() && Le(archive, at, 4) == 0x04034b50) {
        Entry e;
        e.offset = at;
        const uint32_t flags = Le(archive, at + 6, 2);
        const uint32_t method = Le(archive, at + 8, 2);
        e.crc = Le(archive, at + 14, 4);
        e.compressedSize = Le(archive, at + 18, 4);
        const uint32_t nameLength = Le(archive, at + 26, 2);
        const uint32_t extraLength = Le(archive, at + 28, 2);
        e.name.assign(archive.begin() + at + 30, archive.begin() + at + 30 + nameLength);
        e.storedSize = static_cast<int32_t>(30 + nameLength + e.compressedSize);
        EXPECT_EQ(method, 8u) << e.name << " was not deflated";
        EXPECT_EQ(extraLength, 0u) << e.name << " carries an extra field despite -X";
        EXPECT_EQ(flags & 8, 0u) << e.name << " has its CRC in a data descriptor";
        entries.push_back(e);
        at += static_cast<size_t>(e.storedSize);
    }
    return entries;
}

const Bytes& ContentOf(const std::string& name) {
    for (const Source& s : Sources())
        if (name == s.name) return s.content;
    ADD_FAILURE() << "unexpected entry " << name;
    static const Bytes none;
    return none;
}

class PkzipItems : public DecoderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PkzipItems, EveryEntryUnpacksInARowInBothSinks) {
    TempDir dir;
    const Bytes archive = MakeArchive(dir, GetParam());
    ASSERT_FALSE(archive.empty());
    const std::vector<Entry> entries = LocalEntries(archive);
    ASSERT_EQ(entries.size(), Sources().size());
    TempFile file(archive);
    ASSERT_TRUE(file.ok());

    for (Sink sink : {Sink::Memory, Sink::File}) {
        ASSERT_EQ(lseek(file.fd(), 0, SEEK_SET), 0);
        ResetRecord(true);
        stubContext.filePosition = 0;
        int32_t expectedPosition = 0;
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.name + ", " + SinkName(sink));
            const Bytes& content = ContentOf(e.name);
            const Outcome out = Unpack(file.fd(), e.storedSize, sink, content.size());
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.errorCode, 0);
            EXPECT_EQ(out.storedCrc, e.crc);
            EXPECT_EQ(e.crc, Crc32(content));
            EXPECT_TRUE(out.bytes == content) << "unpacked " << out.bytes.size() << " bytes, want "
                                              << content.size();
            ASSERT_EQ(file.Position(), static_cast<off_t>(e.offset + e.storedSize))
                << "handle not right after the item";
            expectedPosition += static_cast<int32_t>(e.compressedSize);
            EXPECT_EQ(stubContext.filePosition, expectedPosition)
                << "filePosition counts the compressed data only";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ZipLevels, PkzipItems, ::testing::Values("-1", "-6", "-9"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("level") + (info.param + 1);
                         });

// Damage to an entry: its compressed data, or the CRC in its local header.
struct Damage {
    const char* name;
    bool inData;  // else in the header's CRC
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class PkzipDamage : public DecoderTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(PkzipDamage, SetsErrorCode2) {
    TempDir dir;
    Bytes archive = MakeArchive(dir, "-9");
    ASSERT_FALSE(archive.empty());
    const std::vector<Entry> entries = LocalEntries(archive);
    ASSERT_FALSE(entries.empty());
    const Entry& e = entries.front();
    const Bytes& content = ContentOf(e.name);
    ASSERT_GT(e.compressedSize, 1000u);

    const size_t dataStart = e.offset + static_cast<size_t>(e.storedSize) - e.compressedSize;
    if (GetParam().inData)
        archive[dataStart + e.compressedSize / 2] ^= 0x5A;
    else
        archive[e.offset + 14] ^= 0x01;
    TempFile file(archive);
    ASSERT_TRUE(file.ok());
    ResetRecord(true);

    const Outcome out = Unpack(file.fd(), e.storedSize, Sink::File, content.size());
    EXPECT_EQ(out.errorCode, 2);
    EXPECT_EQ(out.abortFlag, 0u);
    if (GetParam().inData) {
        EXPECT_LE(out.result, 0);
        EXPECT_FALSE(out.bytes == content);
    } else {
        // The data itself is sound: every byte arrives, the result is 0, and the destination
        // receives the CRC as it stands in the header.
        EXPECT_EQ(out.result, 0);
        EXPECT_TRUE(out.bytes == content);
        EXPECT_EQ(out.storedCrc, e.crc ^ 1);
        EXPECT_EQ(file.Position(), static_cast<off_t>(e.offset + e.storedSize));
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, PkzipDamage,
                         ::testing::Values(Damage{"compressedData", true}, Damage{"headerCrc", false}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

}  // namespace
}  // namespace inflate_test
