#include "tests/host/inflate_support.h"

namespace inflate_test {
namespace {

using BlockTest = DecoderTest;

// zlib's raw inflate, the reference for every stream it accepts.
Bytes ZlibInflate(const Bytes& compressed) {
    z_stream z = {};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

class Blocks : public DecoderTest {
protected:
    // A valid stream: unpacks to what zlib makes of it (or to `expected` where zlib objects),
    // with CRC and counters right and the arena empty.
    void ExpectStream(const Bytes& compressed, const Bytes* expected = nullptr) {
        Bytes want = expected ? *expected : ZlibInflate(compressed);
        writeLog = WriteLog{};
        stubContext.errorCode = 0;
        ASSERT_EQ(Extract(TrailerItem(compressed, Crc32(want))), 0);
        EXPECT_EQ(stubContext.errorCode, 0);
        EXPECT_EQ(writeLog.bytes, want);
        EXPECT_EQ(liveAllocations, 0);
    }
    // A damaged stream: the block's result, error code 2.
    void ExpectFailure(const Bytes& compressed, int32_t result) {
        writeLog = WriteLog{};
        stubContext.errorCode = 0;
        EXPECT_EQ(Extract(TrailerItem(compressed, 0)), result);
        EXPECT_EQ(stubContext.errorCode, 2);
    }
};

// Each stream unpacks to what zlib makes of it, and reaches the file sink in whole windows of
// 0x8000 bytes and then the rest: the window is flushed the moment it is full, and never
// empty.
TEST_F(Blocks, CopiesRepeatAndCrossTheWindowsEnd) {
    Bytes random = RandomBytes(0x8005, 5);
    Bytes first(random.begin(), random.begin() + 0x7FF0);
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<uint32_t> flushes;  // the write hook's counts
    } cases[] = {
        {"length 258 at distance 1 after one byte",
         BitWriter().Header(true, 1).Literal('x').Match(258, 1).EndOfBlock().Finish(), {259}},
        {"length 10 at distance 2", BitWriter().Header(true, 1).Literal('x').Literal('y').Match(10, 2).EndOfBlock().Finish(), {12}},
        {"distance 32768 repeats the byte 32768 back",
         BitWriter().Stored(false, Bytes(random.begin(), random.begin() + 32768)).Header(true, 1).Match(258, 32768).Match(3, 32768).EndOfBlock().Finish(),
         {0x8000, 261}},
        {"literal at 0x7FFF flushes 0x8000, the next byte goes to 0",
         BitWriter().Stored(false, Bytes(random.begin(), random.begin() + 0x7FFF)).Header(true, 1).Literal('a').Literal('b').EndOfBlock().Finish(),
         {0x8000, 1}},
        {"a copy across the window's end",
         BitWriter().Stored(false, first).Header(true, 1).Match(100, 50).Match(258, 0x7FF0).EndOfBlock().Finish(),
         {0x8000, 0x7FF0 + 100 + 258 - 0x8000}},
        {"at window position 5 a distance of 10 wraps",
         BitWriter().Stored(false, random).Header(true, 1).Match(10, 10).EndOfBlock().Finish(), {0x8000, 5 + 10}},
        {"stored block after a block that ends inside a byte",
         BitWriter().Header(false, 1).Literal('q').EndOfBlock().Stored(false, {1, 2, 3}).Stored(true, {}).Finish(), {4}},
        {"two fixed blocks in a row", BitWriter().Header(false, 1).Literal('a').Match(5, 1).EndOfBlock().Header(true, 1).Match(4, 6).EndOfBlock().Finish(), {10}},
        {"end of block right after a flush: no empty flush follows",
         BitWriter().Stored(false, Bytes(random.begin(), random.begin() + 0x8000)).Header(true, 1).EndOfBlock().Finish(),
         {0x8000}},
        {"stored LEN 0", BitWriter().Stored(true, {}).Finish(), {}},
        {"stored block of 65535", BitWriter().Stored(true, RandomBytes(65535, 9)).Finish(), {0x8000, 0x7FFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectStream(c.stream);
        EXPECT_EQ(writeLog.calls, c.flushes);
    }
}

// The window is cleared once, when the decoder is set up: a distance that reaches before the
// first byte ever decoded yields zeros; in a later item it yields the earlier item's bytes.
TEST_F(Blocks, DistanceBeforeTheFirstByte) {
    Bytes zeros(10, 0);
    Bytes stream = BitWriter().Header(true, 1).Match(10, 5).EndOfBlock().Finish();
    ExpectStream(stream, &zeros);
    Bytes abc = {'a', 'b', 'c', 'd', 'e'};
    ExpectStream(BitWriter().Stored(true, abc).Finish());
    // The second item starts at window position 0, so distance 3 reaches positions 0x7FFD.. of
    // the window, zeros still; distance 0x7FFF... reaches the first item's bytes at 1 on.
    Bytes back = {'b', 'c', 'd'};
    ExpectStream(BitWriter().Header(true, 1).Match(3, 0x7FFF).EndOfBlock().Finish(), &back);
}

TEST_F(Blocks, DamagedFixedAndStoredBlocks) {
    struct Case {
        const char* what;
        Bytes stream;
        int32_t result;
    } cases[] = {
        {"literal/length symbol 286", BitWriter().Header(true, 1).Literal('a').FixedSymbol(286).Finish(), -1},
        {"literal/length symbol 287", BitWriter().Header(true, 1).Literal('a').FixedSymbol(287).Finish(), -1},
        {"distance code 30", BitWriter().Header(true, 1).Literal('a').Length(3).FixedDistanceCode(30).Finish(), -1},
        {"distance code 31", BitWriter().Header(true, 1).Literal('a').Length(3).FixedDistanceCode(31).Finish(), -1},
        {"stored NLEN not the complement", BitWriter().Header(true, 0).Align().Bits(5, 16).Bits(0xFFFB, 16).Raw({1, 2, 3, 4, 5}).Finish(), -1},
        {"block type 3", BitWriter().Header(true, 3).Finish(), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFailure(c.stream, c.result);
        // The bytes decoded in the failed block never reach the sink.
        EXPECT_TRUE(writeLog.calls.empty());
    }
    ExpectStream(BitWriter().Header(true, 0).Align().Bits(5, 16).Bits(0xFFFA, 16).Raw({1, 2, 3, 4, 5}).Finish());
}

TEST_F(Blocks, BlockTypeThreeStillSetsTheFinalFlag) {
    for (bool final : {false, true}) {
        StartInput(BitWriter().Header(final, 3).Finish());
        int32_t flag = -1;
        EXPECT_EQ(InflateBlock(&flag), -2);
        EXPECT_EQ(flag, final ? 1 : 0);
    }
}

// A stored block of 65535 bytes begun at window position 0x7000 flushes after 0x1000 bytes
// and after a further 0x8000, and leaves 0x6FFF bytes in the window.
TEST_F(Blocks, StoredBlockAcrossTheWindowsEnd) {
    Bytes data = RandomBytes(65535, 11);
    Bytes stream = BitWriter().Stored(true, data).Finish();
    StartInput(Bytes(stream.begin() + 1, stream.end()));  // past the 3 header bits' byte
    windowFill = 0x7000;
    EXPECT_EQ(InflateStored(), 0);
    EXPECT_EQ(writeLog.calls, (std::vector<uint32_t>{0x8000, 0x8000}));
    EXPECT_EQ(windowFill, 0x6FFFu);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x1000, writeLog.bytes.begin() + 0x7000));
    EXPECT_TRUE(std::equal(data.begin() + 0x1000, data.begin() + 0x9000, writeLog.bytes.begin() + 0x8000));
    EXPECT_TRUE(std::equal(data.begin() + 0x9000, data.end(), window));
}

// LEN 0 reads no abort flag: the block passes even with the flag set, once its header is in.
TEST_F(Blocks, StoredLenZeroIgnoresTheAbortFlag) {
    StartInput({0x00, 0x00, 0xFF, 0xFF});
    NeedBits(8, &bitBuffer, &bitCount);  // the refill has the whole block now
    stubContext.abortFlag = 1;
    EXPECT_EQ(InflateStored(), 0);
    StartInput({0x01, 0x00, 0xFE, 0xFF, 0x42});
    NeedBits(8, &bitBuffer, &bitCount);
    EXPECT_EQ(InflateStored(), -1);
}

// A short write during a flush in the middle of a copy lets the copy finish; the block then
// fails before the next symbol.
TEST_F(Blocks, AbortDuringACopyTakesEffectAtTheNextSymbol) {
    Bytes first = RandomBytes(0x7FF0, 12);
    Bytes stream = BitWriter().Stored(false, first).Header(true, 1).Match(100, 50).Literal('z').EndOfBlock().Finish();
    writeLog.answer = WriteLog::Fewer;
    EXPECT_EQ(Extract(TrailerItem(stream, 0)), -1);
    EXPECT_EQ(stubContext.errorCode, 1);
    EXPECT_EQ(writeLog.calls, std::vector<uint32_t>{0x8000});
    // The copy's last 84 bytes went to the window's start; the literal did not follow.
    Bytes all = first;
    for (int i = 0; i < 100; ++i) all.push_back(all[all.size() - 50]);
    EXPECT_TRUE(std::equal(all.begin() + 0x8000, all.end(), window));
    EXPECT_NE(window[84], 'z');
}

// Each fixed block builds and releases its own tables: none are live between blocks.
std::vector<int32_t> liveAtBlockStart;
void STUBCALL RecordArena(int32_t reason) {
    EXPECT_EQ(reason, 1);
    liveAtBlockStart.push_back(liveAllocations);
}

TEST_F(Blocks, NoTablesLiveBetweenBlocks) {
    liveAtBlockStart.clear();
    stubContext.updateScreen = RecordArena;
    ExpectStream(BitWriter().Header(false, 1).Literal('a').EndOfBlock().Header(false, 1).Literal('b').EndOfBlock().Header(true, 1).EndOfBlock().Finish());
    EXPECT_EQ(liveAtBlockStart, (std::vector<int32_t>{0, 0, 0}));
}

// --- dynamic blocks ---

DynamicHeader LiteralsHeader() {
    DynamicHeader h;
    h.literalLengths.assign(257, 0);
    for (int s = 0; s < 256; ++s) h.literalLengths[s] = 8;
    h.literalLengths[256] = 8;  // 257 codes of 8 bits is one too many: make two of them 9
    h.literalLengths[255] = 9;
    h.literalLengths[254] = 9;
    h.literalLengths[253] = 8;
    return h;
}

// Writes a dynamic block whose literal/length and distance codes come from `h`, then the
// given literals and the end-of-block code.
Bytes DynamicStream(const DynamicHeader& h, const Bytes& literals, bool final = true) {
    BitWriter w;
    h.Write(w, final);
    std::vector<uint32_t> codes = CanonicalCodes(h.literalLengths);
    for (uint8_t b : literals) w.Code(codes[b], h.literalLengths[b]);
    w.Code(codes[256], h.literalLengths[256]);
    return w.Finish();
}

TEST_F(Blocks, DynamicLiteralsHeaderIsComplete) {
    // 253 × 2^-8 + 2 × 2^-9 + ... check via the builder rather than by hand.
    DynamicHeader h = LiteralsHeader();
    uint32_t bits = 9;
    LookupEntry* t = nullptr;
    ASSERT_EQ(BuildHuffmanTable(257, 257, h.literalLengths.data(), lengthBase, lengthExtraBits, &t, &bits), 0);
    FreeHuffmanTable(t);
}

TEST_F(Blocks, DynamicBlocksThatDecode) {
    Bytes text = {'d', 'y', 'n', 'a', 'm', 'i', 'c'};
    {
        SCOPED_TRACE("literals only, every distance length 0");
        DynamicHeader h = LiteralsHeader();
        h.distanceLengths = {0};
        ExpectStream(DynamicStream(h, text), &text);
    }
    {
        SCOPED_TRACE("one distance code of length 1, used");
        DynamicHeader h = LiteralsHeader();
        h.literalLengths.resize(258, 0);
        h.literalLengths[257] = 9;  // length 3; 253 moves to 9 bits to keep the code complete
        h.literalLengths[253] = 9;
        h.distanceLengths = {1};
        BitWriter w;
        h.Write(w, true);
        std::vector<uint32_t> codes = CanonicalCodes(h.literalLengths);
        w.Code(codes['a'], 8).Code(codes['b'], 8).Code(codes[257], 9).Code(0, 1).Code(codes[256], 8);
        Bytes want = {'a', 'b', 'b', 'b', 'b'};
        ExpectStream(w.Finish(), &want);
    }
    {
        SCOPED_TRACE("code lengths sent with repeats: a leading 16, 16 after 17, a run across the border");
        // Literal/length lengths: 0..3 from a leading 16 (3 zeros) and a 0; 'a'..: 1 bit for
        // 'a', 2 for 'b'; EOB and 257.. with 3 bits; distances continue the run.
        DynamicHeader h;
        h.literalLengths.assign(258, 0);
        h.literalLengths['a'] = 1;
        h.literalLengths['b'] = 2;
        h.literalLengths[256] = 3;
        h.literalLengths[257] = 3;
        h.distanceLengths = {3, 3, 3, 3, 2, 2};
        // 'a' = 97: 3 zeros from a leading 16, 10 from a 17, 3 from a 16 after the 17, 81
        // from an 18; then 'a', 'b', 157 zeros up to 255, 256 and 257, and a 16 that repeats
        // their 3 over the border into distance codes 0 to 2.
        h.sequence = {{16, 0}, {17, 7}, {16, 0}, {18, 70}, {1, 0}, {2, 0}, {18, 127}, {18, 8},
                      {3, 0},  {3, 0},  {16, 0}, {3, 0},   {2, 0}, {2, 0}};
        BitWriter w;
        h.Write(w, true);
        std::vector<uint32_t> codes = CanonicalCodes(h.literalLengths);
        std::vector<uint32_t> dcodes = CanonicalCodes(h.distanceLengths);
        w.Code(codes['a'], 1).Code(codes['b'], 2).Code(codes[257], 3).Code(dcodes[1], 3).Code(codes[256], 3);
        Bytes want = {'a', 'b', 'a', 'b', 'a'};
        ExpectStream(w.Finish(), &want);
    }
    {
        SCOPED_TRACE("a repeat that ends exactly at the last place");
        DynamicHeader h;
        h.literalLengths.assign(257, 0);
        h.literalLengths['a'] = 1;
        h.literalLengths[256] = 1;
        h.distanceLengths.assign(6, 0);
        h.sequence = {{18, 86}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {17, 3}};  // 97 + 1 + 158 + 1 + 6
        Bytes want = {'a', 'a'};
        BitWriter w;
        h.Write(w, true);
        w.Code(0, 1).Code(0, 1).Code(1, 1);
        ExpectStream(w.Finish(), &want);
    }
}

TEST_F(Blocks, DamagedDynamicBlocks) {
    struct Case {
        const char* what;
        DynamicHeader header;
        int32_t result;
        int32_t liveAfter;  // tables left for the next drain
    };
    std::vector<Case> cases;
    {
        Case c{"literal/length count 287", LiteralsHeader(), -1, 0};
        c.header.literalLengths.resize(287, 0);
        c.header.distanceLengths = {1};
        cases.push_back(c);
    }
    {
        Case c{"distance count 31", LiteralsHeader(), -1, 0};
        c.header.distanceLengths.assign(31, 0);
        cases.push_back(c);
    }
    {
        Case c{"code-length code over-subscribed", LiteralsHeader(), -3, 0};
        c.header.distanceLengths = {0};
        c.header.clLengths.assign(19, 1);
        cases.push_back(c);
    }
    {
        Case c{"code-length code incomplete", LiteralsHeader(), -1, 0};
        c.header.distanceLengths = {0};
        c.header.clLengths[18] = 0;
        cases.push_back(c);
    }
    {
        Case c{"code-length code of zero lengths only", LiteralsHeader(), -1, 0};
        c.header.distanceLengths = {0};
        c.header.clLengths.assign(19, 0);
        cases.push_back(c);
    }
    {
        // Four code-length lengths: symbols 16, 17, 18 and 0; nothing but zero lengths can be
        // sent, so the literal/length code has no table.
        Case c{"code-length count 4, literal/length code all zero", {}, -1, 0};
        c.header.literalLengths.assign(257, 0);
        c.header.distanceLengths = {0};
        c.header.clLengths.assign(19, 0);
        for (uint32_t s : {16u, 17u, 18u, 0u}) c.header.clLengths[s] = 2;
        c.header.clCount = 4;
        c.header.sequence = {{18, 127}, {18, 107}, {0, 0}};
        cases.push_back(c);
    }
    {
        Case c{"a repeat one place past the end", {}, -1, 1};
        c.header.literalLengths.assign(257, 0);
        c.header.distanceLengths.assign(6, 0);
        c.header.sequence = {{18, 127}, {18, 112}, {17, 0}};  // 138 + 123 + 3 = 264 places of 263
        cases.push_back(c);
    }
    {
        // A code-length code whose only length is a 1 for symbol 8 reads every place as 8:
        // 257 literal/length codes of 8 bits are one too many.
        Case c{"every length 8 from a one-bit code-length code", {}, -3, 0};
        c.header.literalLengths.assign(257, 8);
        c.header.distanceLengths = {8};
        c.header.clLengths.assign(19, 0);
        c.header.clLengths[8] = 1;
        c.header.sequence = {};
        cases.push_back(c);
    }
    {
        Case c{"incomplete literal/length code", LiteralsHeader(), -1, 0};
        c.header.literalLengths[0] = 0;
        c.header.distanceLengths = {0};
        cases.push_back(c);
    }
    {
        Case c{"over-subscribed literal/length code", LiteralsHeader(), -3, 0};
        c.header.literalLengths[1] = 7;
        c.header.distanceLengths = {0};
        cases.push_back(c);
    }
    {
        Case c{"incomplete distance code", LiteralsHeader(), -1, 0};
        c.header.distanceLengths = {2, 2};
        cases.push_back(c);
    }
    {
        Case c{"over-subscribed distance code", LiteralsHeader(), -3, 0};
        c.header.distanceLengths = {1, 1, 1};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        c.header.Write(w, true);
        w.Bits(0, 16);
        while (liveAllocations > 0) TableRelease();
        ExpectFailure(w.Finish(), c.result);
        EXPECT_EQ(liveAllocations, c.liveAfter);
    }
}

// A length symbol in a block without distance codes has no table to look its distance up in.
TEST_F(Blocks, LengthWithoutDistanceCodesFails) {
    DynamicHeader h = LiteralsHeader();
    h.literalLengths.resize(258, 0);
    h.literalLengths[257] = 9;
    h.literalLengths[253] = 9;
    h.distanceLengths = {0};
    BitWriter w;
    h.Write(w, true);
    std::vector<uint32_t> codes = CanonicalCodes(h.literalLengths);
    w.Code(codes['a'], 8).Code(codes[257], 9).Bits(0, 16);
    ExpectFailure(w.Finish(), -1);
    // The block's literal/length table (one 9-bit root) stays until the next item's drain.
    EXPECT_EQ(liveAllocations, 1);
    ExpectStream(BitWriter().Stored(true, {1}).Finish());
}

}  // namespace
}  // namespace inflate_test
