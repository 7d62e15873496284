#include "tests/host/inflate_support.h"

namespace inflate_test {
namespace {

using ExtractItemTest = DecoderTest;

// The most look-ahead a sound item needs with this decoder's root widths: a 1-bit end-of-block
// code at the end of the compressed part, looked up with a 9-bit root, fetches one filler byte
// and uses none of it.
TEST_F(ExtractItemTest, EndOfBlockAtTheLastBitNeedsTwoFillerBytesAndPasses) {
    DynamicHeader header;
    header.literalLengths.assign(257, 0);
    header.literalLengths[256] = 1;
    for (uint32_t s = 0; s < 9; ++s) header.literalLengths[s] = s + 2;  // 2..10 bits
    header.literalLengths[9] = 10;                                      // complete
    header.distanceLengths = {0};
    std::vector<uint32_t> codes = CanonicalCodes(header.literalLengths);
    uint32_t maxFiller = 0;
    for (uint32_t literals = 0; literals < 8; ++literals) {
        BitWriter w;
        header.Write(w, true);
        Bytes data(literals, 0);
        for (uint32_t i = 0; i < literals; ++i) w.Code(codes[0], 2);
        w.Code(codes[256], 1);
        Bytes compressed = w.Finish();
        writeLog = WriteLog{};
        ASSERT_EQ(Extract(TrailerItem(compressed, Crc32(data))), 0);
        EXPECT_EQ(stubContext.errorCode, 0);
        EXPECT_EQ(writeLog.bytes, data);
        maxFiller = std::max(maxFiller, fillerBytes);
    }
    EXPECT_EQ(maxFiller, 1u);
}

TEST_F(ExtractItemTest, MemorySinkReceivesTheItemAndEndsPastItsLastByte) {
    Bytes data = SampleText(70000);
    Bytes out(data.size());
    stubContext.memorySink = out.data();
    ASSERT_EQ(Extract(TrailerItem(ZlibDeflate(data), Crc32(data))), 0);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(stubContext.memorySink, out.data() + out.size());
    EXPECT_TRUE(writeLog.calls.empty());
}

// The counters and the file position: refills advance filePosition by the compressed part
// only; every flushed byte counts in writtenBytes, and in countedBytes only under the flag.
TEST_F(ExtractItemTest, CountersAndFilePosition) {
    Bytes data = SampleText(50000);
    Bytes compressed = ZlibDeflate(data);
    for (bool counting : {false, true}) {
        stubContext.headerFlags[2] = counting ? 0x01 : 0;  // byte 2 bit 0: count into countedBytes too
        stubContext.filePosition = 1000;
        stubContext.writtenBytes = 0xFFFFFFF0u;  // the counters wrap
        stubContext.countedBytes = 5;
        writeLog = WriteLog{};
        ASSERT_EQ(Extract(TrailerItem(compressed, Crc32(data))), 0);
        EXPECT_EQ(stubContext.filePosition, 1000 + static_cast<int32_t>(compressed.size()));
        EXPECT_EQ(stubContext.writtenBytes, 0xFFFFFFF0u + 50000u);
        EXPECT_EQ(stubContext.countedBytes, counting ? 50005u : 5u);
        EXPECT_EQ(writeLog.calls, (std::vector<uint32_t>{0x8000, 50000 - 0x8000}));
        EXPECT_EQ(writeLog.handles[0], kOutput);
        EXPECT_EQ(file_->Position(), static_cast<off_t>(compressed.size() + 4));
    }
}

TEST_F(ExtractItemTest, StoredSizeZeroAndSizeOfTheOverheadReadNothing) {
    stubContext.errorCode = 0;
    computedCrc = 0x12345678;
    uint32_t crcOut = 0xAAAAAAAA;
    EXPECT_EQ(Extract(Bytes{1, 2, 3, 4, 5}, 0, &crcOut), 0);
    EXPECT_EQ(file_->Position(), 0);
    EXPECT_EQ(Extract(Bytes{1, 2, 3, 4, 5}, 4, &crcOut), 0);
    EXPECT_EQ(file_->Position(), 0);
    EXPECT_EQ(computedCrc, 0x12345678u);
    EXPECT_EQ(crcOut, 0xAAAAAAAAu);
    EXPECT_EQ(stubContext.errorCode, 0);
}

// Below the trailer's four bytes the compressed size would be negative: refused before
// anything is read, error code 2 unless an abort explains it.
TEST_F(ExtractItemTest, StoredSizeBelowTheTrailerIsRefused) {
    for (int32_t size : {-1, -100000, 1, 3}) {
        for (uint32_t abort : {0u, 1u}) {
            stubContext.errorCode = 0;
            stubContext.abortFlag = abort;
            EXPECT_EQ(Extract(Bytes(100, 0xFF), size), -1) << size;
            EXPECT_EQ(stubContext.errorCode, abort ? 0 : 2);
            EXPECT_EQ(file_->Position(), 0);
            EXPECT_TRUE(writeLog.calls.empty());
        }
    }
}

// A final stored block followed by one filler byte: the refill reads the whole compressed
// part, filler included, so the CRC is read from the right place.
TEST_F(ExtractItemTest, FillerAfterTheStreamIsSkippedWithinTheLastChunk) {
    Bytes data = {'h', 'e', 'l', 'l', 'o'};
    Bytes compressed = BitWriter().Stored(true, data).Finish();
    compressed.push_back(0);
    uint32_t crcOut = 0;
    ASSERT_EQ(Extract(TrailerItem(compressed, Crc32(data)), static_cast<int32_t>(compressed.size() + 4), &crcOut), 0);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_EQ(crcOut, Crc32(data));
    EXPECT_EQ(writeLog.bytes, data);
    EXPECT_EQ(file_->Position(), static_cast<off_t>(compressed.size() + 4));
}

// Chunking at 0x8000: a compressed part of exactly 0x8000 bytes takes one refill; one byte
// more takes a second refill of 1 byte. When a stream ends exactly at a chunk's end and filler
// follows, the filler is never read and stands in the CRC's place.
TEST_F(ExtractItemTest, RefillsAreChunksOf0x8000) {
    struct Case {
        uint32_t storedLength;  // LEN of the one final stored block (5 bytes of framing)
        uint32_t filler;
        uint32_t lastRefill;
        uint8_t errorCode;
    } cases[] = {
        {0x8000 - 5, 0, 0x8000, 0},
        {0x8000 - 4, 0, 1, 0},
        {0x8000 - 5, 1, 0x8000, 2},
    };
    for (const Case& c : cases) {
        Bytes data = RandomBytes(c.storedLength, c.storedLength);
        Bytes compressed = BitWriter().Stored(true, data).Finish();
        compressed.insert(compressed.end(), c.filler, 0xEE);
        stubContext.errorCode = 0;
        stubContext.filePosition = 0;
        writeLog = WriteLog{};
        uint32_t crcOut = 0;
        ASSERT_EQ(Extract(TrailerItem(compressed, Crc32(data)), static_cast<int32_t>(compressed.size() + 4), &crcOut), 0);
        EXPECT_EQ(inputCount, c.lastRefill);
        EXPECT_EQ(stubContext.filePosition, static_cast<int32_t>(0x8000 - 5 + 5 + (c.lastRefill == 1)));
        EXPECT_EQ(stubContext.errorCode, c.errorCode);
        EXPECT_EQ(writeLog.bytes, data);
        if (c.filler) {

            EXPECT_EQ(crcOut & 0xFF, 0xEEu);
        }
    }
}

TEST_F(ExtractItemTest, EmptyFinalBlockWithCrcZeroPasses) {
    Bytes compressed = BitWriter().Header(true, 1).EndOfBlock().Finish();
    ASSERT_EQ(Extract(TrailerItem(compressed, 0)), 0);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_TRUE(writeLog.calls.empty());
}

TEST_F(ExtractItemTest, CrcMismatchSetsTwoOnlyWhenNothingIsSetAndStillReportsTheStoredCrc) {
    Bytes data = SampleText(100);
    Bytes item = TrailerItem(ZlibDeflate(data), Crc32(data) ^ 1);
    struct Case {
        uint8_t errorIn;
        uint32_t abort;
        uint8_t errorOut;
    } cases[] = {{0, 0, 2}, {1, 0, 1}, {2, 0, 2}};
    for (const Case& c : cases) {
        stubContext.errorCode = c.errorIn;
        stubContext.abortFlag = c.abort;
        uint32_t crcOut = 0;
        EXPECT_EQ(Extract(item, static_cast<int32_t>(item.size()), &crcOut), 0);
        EXPECT_EQ(stubContext.errorCode, c.errorOut);
        EXPECT_EQ(crcOut, Crc32(data) ^ 1);
    }
}

// A set error code lets an item yield its first block only: the four bytes after what the
// refill read stand in the CRC's place, and the code stays.
TEST_F(ExtractItemTest, StickyErrorCodeYieldsOnlyTheFirstBlock) {
    Bytes first = {'o', 'n', 'e'}, second = {'t', 'w', 'o'};
    Bytes compressed = BitWriter().Stored(false, first).Stored(true, second).Finish();
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    Bytes item = TrailerItem(compressed, Crc32(all));
    stubContext.errorCode = 2;
    uint32_t crcOut = 0;
    EXPECT_EQ(Extract(item, static_cast<int32_t>(item.size()), &crcOut), 0);
    EXPECT_EQ(writeLog.bytes, first);
    EXPECT_EQ(stubContext.errorCode, 2);
    // The refill read the whole compressed part, so the trailer read finds the real CRC.
    EXPECT_EQ(crcOut, Crc32(all));
}

// A failing block sets 2 over a 1; under an abort the code is left alone.
TEST_F(ExtractItemTest, FailingBlockSetsTwoUnlessAborted) {
    Bytes compressed = BitWriter().Stored(true, {1, 2, 3}).Finish();
    compressed[3] ^= 1;  // NLEN no longer the complement of LEN
    struct Case {
        uint8_t errorIn;
        uint8_t errorOut;
    } cases[] = {{0, 2}, {1, 2}};
    for (const Case& c : cases) {
        stubContext.errorCode = c.errorIn;
        uint32_t crcOut = 0xAAAA;
        EXPECT_EQ(Extract(TrailerItem(compressed, 0), static_cast<int32_t>(compressed.size() + 4), &crcOut), -1);
        EXPECT_EQ(stubContext.errorCode, c.errorOut);
        EXPECT_EQ(crcOut, 0xAAAAu);
    }
}

// With the abort flag set on entry the refill refuses and its refusal reads as 1-bits: the
// first header names block type 3.
TEST_F(ExtractItemTest, AbortOnEntryGivesMinusTwoAndTouchesNothing) {
    Bytes data = SampleText(1000);
    stubContext.abortFlag = 7;
    stubContext.errorCode = 0;
    EXPECT_EQ(Extract(TrailerItem(ZlibDeflate(data), Crc32(data))), -2);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_EQ(file_->Position(), 0);
    EXPECT_TRUE(writeLog.calls.empty());
    EXPECT_EQ(stubContext.filePosition, 0);
}

// Write hooks that answer anything but the count fall short: abort 1, error 1, the bytes
// still counted and in the CRC. The block in progress then fails at its next symbol.
TEST_F(ExtractItemTest, ShortWritesAbortTheItem) {
    Bytes data = SampleText(100000);
    Bytes item = TrailerItem(ZlibDeflate(data), Crc32(data));
    for (auto answer : {WriteLog::Fewer, WriteLog::More, WriteLog::Failure}) {
        writeLog = WriteLog{};
        writeLog.answer = answer;
        stubContext.abortFlag = 0;
        stubContext.errorCode = 0;
        stubContext.writtenBytes = 0;
        EXPECT_EQ(Extract(item), -1);
        EXPECT_EQ(stubContext.abortFlag, 1u);
        EXPECT_EQ(stubContext.errorCode, 1);
        EXPECT_EQ(writeLog.calls, std::vector<uint32_t>{0x8000});
        EXPECT_EQ(stubContext.writtenBytes, 0x8000u);
        EXPECT_EQ(computedCrc, Crc32(Bytes(data.begin(), data.begin() + 0x8000)));
    }
}

// A short write in the last flush leaves the result 0 and skips the CRC comparison.
TEST_F(ExtractItemTest, ShortWriteInTheLastFlushKeepsErrorOne) {
    Bytes data = SampleText(1000);
    writeLog.answer = WriteLog::Fewer;
    uint32_t crcOut = 0;
    Bytes item = TrailerItem(ZlibDeflate(data), 0xBAD);
    EXPECT_EQ(Extract(item, static_cast<int32_t>(item.size()), &crcOut), 0);
    EXPECT_EQ(stubContext.errorCode, 1);
    EXPECT_EQ(stubContext.abortFlag, 1u);
    EXPECT_EQ(crcOut, 0xBADu);
}

// The memory sink stops at its room: what fits is copied, and the rest is a short write.
TEST_F(ExtractItemTest, MemorySinkLimit) {
    Bytes data = SampleText(0x8000 + 300);
    Bytes item = TrailerItem(ZlibDeflate(data), Crc32(data));
    struct Case {
        size_t room;
        int32_t result;
        uint8_t errorCode;
    } cases[] = {
        {data.size() + 1, 0, 0},  // what the launcher provides
        {data.size(), 0, 0},
        {data.size() - 1, 0, 1},  // the last flush falls short
        {100, -1, 1},             // the first flush falls short; the block then stops
    };
    for (const Case& c : cases) {
        // Exactly the room, on the heap, so that the sanitizers see any byte past it.
        std::unique_ptr<uint8_t[]> room(new uint8_t[c.room]);
        stubContext.memorySink = room.get();
        memorySinkLimit = room.get() + c.room;
        stubContext.abortFlag = 0;
        stubContext.errorCode = 0;
        EXPECT_EQ(Extract(item), c.result) << c.room;
        EXPECT_EQ(stubContext.errorCode, c.errorCode);
        EXPECT_EQ(stubContext.abortFlag, c.errorCode ? 1u : 0u);
        size_t copied = std::min(c.room, data.size());
        EXPECT_EQ(stubContext.memorySink, room.get() + copied);
        EXPECT_TRUE(std::equal(room.get(), room.get() + copied, data.begin()));
        if (c.result == 0) {

            EXPECT_EQ(computedCrc, Crc32(data));
        }
    }
}

// Decoding stays bounded when the input runs out: truncated data, or a read that fails and
// no disk prompt brings back, ends the item with a failed block instead of decoding filler.
void STUBCALL AbortingUpdate(int32_t) {
    stubContext.abortFlag = 1;
}

int promptCalls;
int32_t STUBCALL RefusingPrompt(int32_t, int32_t) {
    ++promptCalls;
    return 1;
}

TEST_F(ExtractItemTest, TruncatedItemsEndInBoundedTime) {
    Bytes literals = RandomBytes(5000, 3);
    BitWriter fixed;
    fixed.Header(true, 1);
    for (uint8_t b : literals) fixed.Literal(b);
    fixed.EndOfBlock();
    Bytes fixedStream = fixed.Finish();
    Bytes storedStream = BitWriter().Stored(true, literals).Finish();
    Bytes zlibStream = ZlibDeflate(SampleText(60000));

    for (const Bytes* stream : {&fixedStream, &storedStream, &zlibStream}) {
        for (bool prompt : {false, true}) {
            for (uint32_t abort : {0u, 1u}) {
                // The compressed part ends after 1000 bytes, though the stream goes on.
                Bytes cut(stream->begin(), stream->begin() + 1000);
                writeLog = WriteLog{};
                promptCalls = 0;
                diskPrompt = prompt ? RefusingPrompt : nullptr;
                stubContext.errorCode = 0;
                stubContext.abortFlag = 0;
                stubContext.filePosition = 0;
                stubContext.updateScreen = abort ? AbortingUpdate : nullptr;
                int32_t result = Extract(TrailerItem(cut, 0), 1004);
                EXPECT_LT(result, 0);
                if (!abort) {

                    EXPECT_EQ(result, -1);
                }
                EXPECT_EQ(stubContext.errorCode, abort ? 0 : 2);
                EXPECT_LE(fillerBytes, kFillerLimit + 2);
                EXPECT_LE(promptCalls, static_cast<int>(kFillerLimit + 2));
                // The abort comes before the first refill, which then refuses to read.
                EXPECT_EQ(stubContext.filePosition, abort ? 0 : 1000);
            }
        }
    }
}

// A read that fails (a closed handle) with no prompt bound, or refused: bounded, -1, code 2.
TEST_F(ExtractItemTest, FailingReadsEndInBoundedTime) {
    for (bool prompt : {false, true}) {
        promptCalls = 0;
        diskPrompt = prompt ? RefusingPrompt : nullptr;
        stubContext.errorCode = 0;
        EXPECT_EQ(ExtractItem(ClosedHandle(), kOutput, 50000, nullptr), -2);
        EXPECT_EQ(stubContext.errorCode, 2);
        EXPECT_LE(promptCalls, 2);
    }
}

}  // namespace
}  // namespace inflate_test
