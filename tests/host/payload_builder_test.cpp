// The payload builder writes every launcher fixture, so its layout is checked here against
// zlib and the header's byte offsets, independently of the launcher's own reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef PAYLOAD_BUILDER
#error "PAYLOAD_BUILDER must name the payload builder (tools/CMakeLists.txt defines it)"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// ctest runs the tests in parallel processes: every file name carries its test's name.
std::string Path(const std::string& name) {
    // The test's own name keeps apart the files of tests run in parallel, and
    // PkzipFormAloneAfterFiller relies on it when it checks the stored item name.
    return ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file byte for byte; a file that cannot be opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

int RunBuilder(const std::string& args) {
    // Builder messages are silenced; only the shell's exit status comes back, and the tests
    // compare it with zero.
    std::string command = std::string(PAYLOAD_BUILDER) + " " + args + " 2>/dev/null";
    return std::system(command.c_str());
}

uint32_t Le32(const Bytes& b, size_t at) {
    // The top byte is widened to uint32_t before shifting, since an int shifted by 24 would reach
    // the sign bit for bytes of 0x80 and above.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

Bytes Inflate(const uint8_t* data, size_t size) {
    z_stream zs{};
    // Window bits -15 select raw Deflate with no zlib header or trailer. The single 64 KiB buffer
    // holds the largest input of 5000 bytes, and one Z_FINISH call must end the stream.
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    Bytes out(1 << 16);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// zlib's CRC-32 from its start value 0, the value the stored CRCs are compared with.
uint32_t Crc(const Bytes& b) { return crc32(0, b.data(), static_cast<uInt>(b.size())); }

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // The seed makes each input distinct, and i >> 5 breaks the plain cycle of i * 7. For seed 1,
    // byte 0 is 1 and byte 32 is 225 ^ 1 = 224.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) ^ (i >> 5));
    return b;
}

struct Inputs {
    Bytes splash = Pattern(900, 1), script = Pattern(3000, 2), engine = Pattern(5000, 3), extra = Pattern(70, 4);
    Inputs() {
        WriteFile(Path("splash.bin"), splash);
        WriteFile(Path("script.bin"), script);
        WriteFile(Path("engine.bin"), engine);
        WriteFile(Path("extra.bin"), extra);
    }
};

std::string ItemArgs() {
    return " --splash " + Path("splash.bin") + " --script " + Path("script.bin") + " --engine " +
           Path("engine.bin") + " --item " + Path("extra.bin");
}

// A stand-in for the launcher: filler, the marker and its field, more filler.
Bytes FakeExe(int markers) {
    Bytes exe(300, 0x11);
    for (int m = 0; m < markers; ++m) {
        // Markers sit at offsets 100 and 150, each followed by the four-byte field that the
        // builder patches, so a single marker puts that field at 104.
        size_t at = 100 + 50 * m;
        exe[at] = 0xA4, exe[at + 1] = 0xE7, exe[at + 2] = 0x9D, exe[at + 3] = 0x72;
    }
    return exe;
}

TEST(PayloadBuilder, TrailerFormAfterExeWithEveryHeaderField) {
    Inputs in;
    WriteFile(Path("fake.exe"), FakeExe(1));
    std::string out = Path("trailer.bin");
    ASSERT_EQ(RunBuilder("-o " + out + " --exe " + Path("fake.exe") + " --flags 1,0x10,4,0x40" +
                         " --gradient 10,-20,30,-40,50,-32768 --words 0x11223344,7 --size 5=-9" +
                         " --charset 2 --points 14 --font Arial --title T --message Msg --length-auto" +
                         ItemArgs()),
              0);
    Bytes f = ReadFile(out);
    const size_t p = 300;
    EXPECT_EQ(Le32(f, 104), p);  // patched field after the marker
    EXPECT_EQ(f[p], 0);
    EXPECT_EQ(Bytes(f.begin() + p + 1, f.begin() + p + 5), (Bytes{1, 0x10, 4, 0x40}));
    const int16_t gradient[6] = {10, -20, 30, -40, 50, -32768};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(static_cast<int16_t>(Le16(f, p + 5 + 2 * k)), gradient[k]);
    EXPECT_EQ(Le32(f, p + 17), 0x11223344u);
    EXPECT_EQ(Le32(f, p + 21), 7u);
    // The size table holds sixteen signed 32-bit entries, from p + 25 up to p + 89.
    auto size = [&](int k) { return static_cast<int32_t>(Le32(f, p + 25 + 4 * k)); };
    EXPECT_EQ(f[p + 89], 2);
    EXPECT_EQ(f[p + 90], 14);
    // Font, title and message follow NUL-separated, after a length byte that counts the final NUL:
    // 5 + 1 + 1 + 1 + 3 + 1 = 12.
    const char texts[] = "Arial\0T\0Msg";
    ASSERT_EQ(f[p + 91], sizeof texts);
    EXPECT_EQ(0, std::memcmp(&f[p + 92], texts, sizeof texts));

    // Entries 0 and 15 hold the original lengths of script and splash. Entry 5 holds the value
    // given by --size, and entry 13 holds the whole file's length because of --length-auto.
    EXPECT_EQ(size(0), 3000);
    EXPECT_EQ(size(15), 900);
    EXPECT_EQ(size(5), -9);
    EXPECT_EQ(size(13), static_cast<int32_t>(f.size()));
    // Items follow in order, each as Deflate data and the CRC of the original bytes.
    size_t at = p + 92 + sizeof texts;
    // Entries 14, 1, 2 and 3 give the stored sizes of splash, script, engine and extra, in file
    // order.
    const struct { int sizeIndex; const Bytes* original; } order[] = {
        {14, &in.splash}, {1, &in.script}, {2, &in.engine}, {3, &in.extra}};
    for (const auto& item : order) {
        int32_t stored = size(item.sizeIndex);
        ASSERT_GT(stored, 4);
        // A stored size counts the Deflate data plus the four-byte CRC, so stored - 4 bytes must
        // inflate to the original.
        EXPECT_EQ(Inflate(&f[at], stored - 4), *item.original);
        EXPECT_EQ(Le32(f, at + stored - 4), Crc(*item.original));
        at += stored;
    }
    EXPECT_EQ(at, f.size());
}

TEST(PayloadBuilder, PkzipFormAloneAfterFiller) {
    Inputs in;
    std::string out = Path("zip.bin");
    ASSERT_EQ(RunBuilder("-o " + out + " --filler 1000 --pkzip --script " + Path("script.bin")), 0);
    Bytes f = ReadFile(out);
    const size_t p = 1000;
    EXPECT_EQ(f[p + 2], 0x01);  // flag byte 1 bit 0 follows the form
    // The text block here is three bytes, so the PKZIP local header starts at p + 95. Its offsets
    // 14, 22, 26 and 28 hold the CRC, the uncompressed size, the name length and the extra length,
    // and the name begins at 30.
    const size_t h = p + 92 + 3;
    EXPECT_EQ(Le32(f, h), 0x04034b50u);
    EXPECT_EQ(Le32(f, h + 14), Crc(in.script));
    EXPECT_EQ(Le32(f, h + 22), in.script.size());
    uint16_t nameLength = Le16(f, h + 26);
    // The stored name is the script's file name without the temporary directory.
    EXPECT_EQ(std::string(f.begin() + h + 30, f.begin() + h + 30 + nameLength), "PkzipFormAloneAfterFiller_script.bin");
    EXPECT_EQ(Le16(f, h + 28), 0);
    EXPECT_EQ(Le32(f, p + 25 + 4), f.size() - h);  // stored size counts header and name
    EXPECT_EQ(Inflate(&f[h + 30 + nameLength], f.size() - h - 30 - nameLength), in.script);
}

TEST(PayloadBuilder, DamageAndPadding) {
    Inputs in;
    std::string good = Path("good.bin"), bad = Path("bad.bin");
    ASSERT_EQ(RunBuilder("-o " + good + " --script " + Path("script.bin")), 0);
    Bytes g = ReadFile(good);
    // Without --exe or --filler the payload starts at 0, so the script item begins at 95.
    const size_t h = 92 + 3;

    ASSERT_EQ(RunBuilder("-o " + bad + " --script " + Path("script.bin") + " --damage script:crc"), 0);
    Bytes b = ReadFile(bad);
    ASSERT_EQ(b.size(), g.size());
    // The crc damage stores the complement of the true CRC in the item's last four bytes and
    // leaves the size unchanged.
    EXPECT_EQ(Le32(b, b.size() - 4), ~Crc(in.script));

    ASSERT_EQ(RunBuilder("-o " + bad + " --script " + Path("script.bin") + " --damage script:flip@3"), 0);
    b = ReadFile(bad);
    ASSERT_EQ(b.size(), g.size());
    // flip@3 inverts exactly one byte, the fourth of the item's stored data.
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], i == h + 3 ? g[i] ^ 0xFF : g[i]) << i;

    ASSERT_EQ(RunBuilder("-o " + bad + " --script " + Path("script.bin") + " --damage script:cut@5"), 0);
    b = ReadFile(bad);
    EXPECT_EQ(b.size(), g.size() - 5);
    // cut@5 drops five bytes from the file and lowers the script's stored size, entry 1, by the
    // same five.
    EXPECT_EQ(Le32(b, 25 + 4), Le32(g, 25 + 4) - 5);

    // --pad is counted by --length-auto, --append is not.
    ASSERT_EQ(RunBuilder("-o " + bad + " --length-auto --pad 10 --append 7 --script " + Path("script.bin")), 0);
    b = ReadFile(bad);
    EXPECT_EQ(b.size(), g.size() + 17);
    // Entry 13 counts the 10 padding bytes but not the 7 appended ones, while the file grows by
    // all 17.
    EXPECT_EQ(Le32(b, 25 + 13 * 4), g.size() + 10);
}

TEST(PayloadBuilder, RefusesExeWithoutExactlyOneMarker) {
    // The builder must exit nonzero both with no marker and with two.
    for (int markers : {0, 2}) {
        WriteFile(Path("fake.exe"), FakeExe(markers));
        EXPECT_NE(RunBuilder("-o " + Path("x.bin") + " --exe " + Path("fake.exe")), 0) << markers;
    }
}

}  // namespace
