// Valid raw Deflate streams from zlib, over every window size, level, strategy and flush style
// that it offers and inputs from empty to 100,000 bytes, unpacked by ExtractItem as trailer-form
// items into both sinks: the output must be the original byte for byte, the item's CRC must
// pass, the table arena must be empty afterwards, and no sound item may need more than two
// filler bytes of look-ahead.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/inflate_support.h"

namespace inflate_test {
namespace {

// ---- inputs -------------------------------------------------------------------------------

// Runs far longer than the longest match (258), runs just around it, and runs of pairs.
Bytes RunsInput() {
    Bytes out(40000, 'a');
    for (size_t len : {1u, 2u, 3u, 257u, 258u, 259u, 300u, 1000u, 32768u, 32769u})
        out.insert(out.end(), len, static_cast<uint8_t>(len));
    for (int i = 0; i < 20000; ++i) out.push_back(i % 2 ? 0xAB : 0xCD);
    out.insert(out.end(), 70000, 0);
    return out;
}

struct Input {
    const char* name;
    Bytes bytes;
};

const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {'Z'}},
        {"two random bytes", RandomBytes(2, 2)},
        {"17 bytes of six words", SampleText(17)},
        {"300 random bytes", RandomBytes(300, 300)},
        {"4095 bytes of six words", SampleText(4095)},
        {"40000 bytes of six words", SampleText(40000)},
        {"100000 bytes of six words", SampleText(100000)},
        {"text", TextInput(100000)},
        {"binary", BinaryInput(80000)},
        {"runs", RunsInput()},
        {"random", RandomBytes(40000, 1996)},
        {"100000 random bytes", RandomBytes(100000, 100000)},
    };
    return inputs;
}

// ---- compression --------------------------------------------------------------------------

struct Compression {
    const char* name;
    int level;
    int windowBits;  // raw Deflate: negative
    int strategy;
    int memLevel;
    int flush;         // applied after every `flushEvery` input bytes, Z_NO_FLUSH for none
    size_t flushEvery;
};

constexpr int kDefault = Z_DEFAULT_COMPRESSION;

const Compression kCompressions[] = {
    {"level0", 0, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level1", 1, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level2", 2, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level3", 3, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level4", 4, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level5", 5, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level6", 6, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level7", 7, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level8", 8, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"level9", 9, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"levelDefault", kDefault, -15, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"window9", 9, -9, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"window10", 9, -10, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"window11", 9, -11, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"window12", 9, -12, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"window13", 9, -13, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"window14", 9, -14, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"window9level1", 1, -9, Z_DEFAULT_STRATEGY, 8, Z_NO_FLUSH, 0},
    {"filtered", 6, -15, Z_FILTERED, 8, Z_NO_FLUSH, 0},
    // Huffman-only and RLE ignore the level (zlib's deflate_huff and deflate_rle), so one row
    // each stands for every level but 0, which is stored blocks whatever the strategy.
    {"huffmanOnly", 6, -15, Z_HUFFMAN_ONLY, 8, Z_NO_FLUSH, 0},
    {"rle", 6, -15, Z_RLE, 8, Z_NO_FLUSH, 0},
    {"fixed", 6, -15, Z_FIXED, 8, Z_NO_FLUSH, 0},
    {"fixedLevel1", 1, -15, Z_FIXED, 8, Z_NO_FLUSH, 0},
    {"fixedLevel9", 9, -15, Z_FIXED, 8, Z_NO_FLUSH, 0},
    // memLevel 1 gives many small blocks, each with its own code tables.
    {"memLevel1", 9, -15, Z_DEFAULT_STRATEGY, 1, Z_NO_FLUSH, 0},
    {"memLevel9", 9, -15, Z_DEFAULT_STRATEGY, 9, Z_NO_FLUSH, 0},
    // Flushes put stored blocks (empty ones included) between coded blocks.
    {"fullFlush", 6, -15, Z_DEFAULT_STRATEGY, 8, Z_FULL_FLUSH, 1000},
    {"syncFlush", 1, -15, Z_DEFAULT_STRATEGY, 8, Z_SYNC_FLUSH, 7001},
    {"syncFlushOften", 9, -15, Z_FIXED, 8, Z_SYNC_FLUSH, 97},
    {"fullFlushStored", 0, -15, Z_DEFAULT_STRATEGY, 8, Z_FULL_FLUSH, 5000},
    // A partial flush adds empty fixed-code blocks.
    {"partialFlush", 6, -15, Z_DEFAULT_STRATEGY, 8, Z_PARTIAL_FLUSH, 3000},
};

// Keeps ctest's test names readable.
void PrintTo(const Compression& c, std::ostream* os) {
    *os << c.name;
}

Bytes Compress(const Bytes& input, const Compression& c) {
    z_stream z{};
    if (deflateInit2(&z, c.level, Z_DEFLATED, c.windowBits, c.memLevel, c.strategy) != Z_OK) {
        ADD_FAILURE() << "deflateInit2 refused " << c.name;
        return {};
    }
    Bytes out;
    const size_t step = c.flush == Z_NO_FLUSH ? input.size() : c.flushEvery;
    size_t fed = 0;
    int rc = Z_OK;
    for (;;) {
        const size_t now = std::min(step, input.size() - fed);
        z.next_in = const_cast<Bytef*>(input.data()) + fed;
        z.avail_in = static_cast<uInt>(now);
        fed += now;
        const int mode = fed == input.size() ? Z_FINISH : c.flush;
        do {
            if (out.size() - z.total_out < 0x10000) out.resize(z.total_out + 0x20000);
            z.next_out = out.data() + z.total_out;
            z.avail_out = static_cast<uInt>(out.size() - z.total_out);
            rc = deflate(&z, mode);
        } while (rc == Z_OK && (mode == Z_FINISH || z.avail_in > 0 || z.avail_out == 0));
        if (mode == Z_FINISH || rc != Z_OK) break;
    }
    EXPECT_EQ(rc, Z_STREAM_END) << c.name;
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const Compression& Named(const std::string& name) {
    for (const Compression& c : kCompressions)
        if (name == c.name) return c;
    ADD_FAILURE() << "no compression named " << name;
    return kCompressions[0];
}

class Differential : public DecoderTest, public ::testing::WithParamInterface<Compression> {};

using DifferentialRow = DecoderTest;

TEST_P(Differential, UnpacksToTheOriginalInBothSinks) {
    const Compression& c = GetParam();
    for (const Input& input : Inputs()) {
        const Bytes stream = Compress(input.bytes, c);
        const Bytes item = TrailerItem(stream, Crc32(input.bytes));
        for (Sink sink : {Sink::Memory, Sink::File}) {
            SCOPED_TRACE(std::string(input.name) + ", " + SinkName(sink));
            TempFile file(item);
            ASSERT_TRUE(file.ok());
            ResetRecord(false);
            stubContext.filePosition = 5000;
            const Outcome out = Unpack(file.fd(), static_cast<int32_t>(item.size()), sink, input.bytes.size());
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.errorCode, 0);
            EXPECT_EQ(out.abortFlag, 0u);
            EXPECT_EQ(out.storedCrc, Crc32(input.bytes));
            EXPECT_EQ(file.Position(), static_cast<off_t>(item.size()));
            EXPECT_EQ(stubContext.filePosition, 5000 + static_cast<int32_t>(stream.size()));
            ASSERT_EQ(out.bytes.size(), input.bytes.size());
            EXPECT_TRUE(out.bytes == input.bytes) << "unpacked bytes differ from the original";
            EXPECT_EQ(liveAllocations, 0) << "tables left in the arena";
            // A code lookup may fetch up to two bytes past the stream's last code, never more.
            EXPECT_LE(fillerBytes, 2u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zlib, Differential, ::testing::ValuesIn(kCompressions),
                         [](const ::testing::TestParamInfo<Compression>& info) { return info.param.name; });

// ---- several items in a row ---------------------------------------------------------------

struct RowItem {
    const char* name;
    Bytes original;
    Compression compression;
    Bytes filler;
};

TEST_F(DifferentialRow, ItemsInARowEachLeaveTheHandleRightAfterThemselves) {
    const Compression& level9 = Named("level9");
    const Compression& level0 = Named("level0");
    const Compression& rle = Named("rle");
    const Compression& fixed = Named("fixed");

    const Bytes text = TextInput(90000);
    const std::vector<RowItem> row = {
        {"text", text, level9, {}},
        {"empty", {}, level9, {}},
        {"random stored", RandomBytes(70000, 1996), level0, {}},
        // A final stored block followed by one filler byte, the builder's own habit.
        {"small stored with filler", TextInput(300), level0, {0x00}},
        {"runs", RunsInput(), rle, {}},
        {"fixed with filler", BinaryInput(2000), fixed, {0xA5, 0x5A, 0xFF}},
        {"binary", BinaryInput(60000), level9, {0x00, 0x00}},
        {"text again", Bytes(text.begin(), text.begin() + 40000), fixed, {}},
    };

    // Something in front of the first item, as the payload header would be.
    Bytes fileBytes(123, 0xEE);
    std::vector<size_t> ends;
    std::vector<size_t> compressedParts;
    for (const RowItem& r : row) {
        const Bytes stream = Compress(r.original, r.compression);
        // The refill reads the compressed part in 0x8000-byte chunks and the CRC is read from
        // where it stopped, so filler must share the chunk in which the stream ends.
        if (!r.filler.empty()) {
            ASSERT_EQ((stream.size() - 1) / 0x8000, (stream.size() + r.filler.size() - 1) / 0x8000)
                << r.name;
        }
        const Bytes item = TrailerItem(stream, Crc32(r.original), r.filler);
        fileBytes.insert(fileBytes.end(), item.begin(), item.end());
        ends.push_back(fileBytes.size());
        compressedParts.push_back(item.size() - 4);
    }
    TempFile file(fileBytes);
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(lseek(file.fd(), 123, SEEK_SET), 123);

    ResetRecord(false);
    stubContext.filePosition = 123;
    int32_t expectedPosition = 123;
    size_t start = 123;
    for (size_t i = 0; i < row.size(); ++i) {
        const Sink sink = i % 2 ? Sink::File : Sink::Memory;
        SCOPED_TRACE(std::string(row[i].name) + ", " + SinkName(sink));
        const Outcome out = Unpack(file.fd(), static_cast<int32_t>(ends[i] - start), sink, row[i].original.size());
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.errorCode, 0);
        EXPECT_EQ(out.storedCrc, Crc32(row[i].original));
        EXPECT_TRUE(out.bytes == row[i].original) << "unpacked bytes differ from the original";
        ASSERT_EQ(file.Position(), static_cast<off_t>(ends[i])) << "handle not right after the item";
        expectedPosition += static_cast<int32_t>(compressedParts[i]);
        EXPECT_EQ(stubContext.filePosition, expectedPosition) << "filePosition counts the compressed part only";
        start = ends[i];
    }
}

}  // namespace
}  // namespace inflate_test
