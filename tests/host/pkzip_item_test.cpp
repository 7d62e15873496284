#include "tests/host/inflate_support.h"

namespace inflate_test {
namespace {

class PkzipTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        stubContext.headerFlags[1] = 0x01;  // byte 1 bit 0: items in the PKZIP form
    }
};

int promptsSeen;
int32_t promptAnswer;
FileHandle promptFile;
int32_t promptPosition;    // what the prompt puts into filePosition and volumeBase
int32_t promptVolumeBase;
int32_t STUBCALL VolumePrompt(int32_t stillToRead, int32_t wanted) {
    EXPECT_EQ(stillToRead, 0);
    EXPECT_EQ(wanted, 0);
    ++promptsSeen;
    if (promptAnswer == 0) {
        stubContext.payloadFile = promptFile;
        stubContext.filePosition = promptPosition;
        stubContext.volumeBase = promptVolumeBase;
    }
    return promptAnswer;
}

TEST_F(PkzipTest, ItemUnpacksWithTheHeadersCrc) {
    Bytes data = RandomBytes(40000, 41);
    Bytes compressed = ZlibDeflate(data, 1);
    Bytes item = PkzipItem("dir/file.bin", Crc32(data), compressed);
    uint32_t crcOut = 0;
    stubContext.filePosition = 100;
    EXPECT_EQ(Extract(item, static_cast<int32_t>(item.size()), &crcOut), 0);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_EQ(writeLog.bytes, data);
    EXPECT_EQ(crcOut, Crc32(data));
    // Only the compressed part counts; the handle stands right after the item.
    EXPECT_EQ(stubContext.filePosition, 100 + static_cast<int32_t>(compressed.size()));
    EXPECT_EQ(file_->Position(), static_cast<off_t>(item.size()));
}

TEST_F(PkzipTest, SizeOfTheOverheadDecodesNothing) {
    Bytes item = PkzipItem("name", 0x11111111, BitWriter().Header(true, 3).Finish());
    computedCrc = 0xABCD;
    uint32_t crcOut = 5;
    EXPECT_EQ(Extract(item, 34, &crcOut), 0);
    EXPECT_EQ(file_->Position(), 34);
    EXPECT_EQ(computedCrc, 0xABCDu);
    EXPECT_EQ(crcOut, 5u);
    EXPECT_EQ(stubContext.errorCode, 0);
}

// Sizes below the header, or below header and name, are refused before any decoding and
// without reading more than the header; a header that cannot be read likewise.
TEST_F(PkzipTest, UnusableItemsAreRefused) {
    Bytes good = PkzipItem("name", 0, BitWriter().Stored(true, {1}).Finish());
    struct Case {
        const char* what;
        Bytes file;
        int32_t size;
        off_t positionAfter;
    } cases[] = {
        {"negative size", good, -1, 0},
        {"below the fixed header", good, 29, 0},
        {"below header and name", good, 33, 30},
        {"file ends inside the header", Bytes(good.begin(), good.begin() + 25), 40, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t abort : {0u, 1u}) {
            stubContext.errorCode = 0;
            stubContext.abortFlag = abort;
            EXPECT_EQ(Extract(c.file, c.size), -1);
            EXPECT_EQ(stubContext.errorCode, abort ? 0 : 2);
            EXPECT_EQ(file_->Position(), c.positionAfter);
            EXPECT_TRUE(writeLog.calls.empty());
        }
    }
    stubContext.abortFlag = 0;
    stubContext.errorCode = 0;
    // Handle -1 (no file) and no disk prompt bound: the header cannot be read.
    EXPECT_EQ(ExtractItem(-1, kOutput, 100, nullptr), -1);
    EXPECT_EQ(stubContext.errorCode, 2);
}

// Input handle -1: the disk prompt gives the volume; the item's header is read at
// filePosition - volumeBase of the record's payloadFile. A refusal skips the item. Past 2 GB
// the engine's position is stored wrapped, negative as a signed value, while the volume base
// may still lie below 2 GB: the difference is taken modulo 2^32.
TEST_F(PkzipTest, HandleMinusOneAsksTheDiskPrompt) {
    Bytes data = {'v', 'o', 'l'};
    Bytes item = PkzipItem("v", Crc32(data), BitWriter().Stored(true, data).Finish());
    Bytes volume = RandomBytes(200, 42);
    volume.insert(volume.end(), item.begin(), item.end());
    TempFile file(volume);
    promptFile = file.fd();
    promptPosition = 7000;
    promptVolumeBase = 7000 - 200;
    diskPrompt = VolumePrompt;

    promptsSeen = 0;
    promptAnswer = 1;
    uint32_t crcOut = 9;
    EXPECT_EQ(ExtractItem(-1, kOutput, static_cast<int32_t>(item.size()), &crcOut), 0);
    EXPECT_EQ(promptsSeen, 1);
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(crcOut, 9u);
    EXPECT_EQ(stubContext.errorCode, 0);

    const std::pair<uint32_t, int32_t> answers[] = {
        {7000, 7000 - 200},
        {0x80000040u, 0x7FFFFF78},  // 0x80000040 - 0x7FFFFF78 = 200
    };
    promptAnswer = 0;
    for (const auto& [position, volumeBase] : answers) {
        SCOPED_TRACE(position);
        promptsSeen = 0;
        promptPosition = static_cast<int32_t>(position);
        promptVolumeBase = volumeBase;
        writeLog = WriteLog{};
        stubContext.errorCode = 0;
        crcOut = 0;
        EXPECT_EQ(ExtractItem(-1, kOutput, static_cast<int32_t>(item.size()), &crcOut), 0);
        EXPECT_EQ(promptsSeen, 1);
        EXPECT_EQ(stubContext.errorCode, 0);
        EXPECT_EQ(writeLog.bytes, data);
        EXPECT_EQ(crcOut, Crc32(data));
        EXPECT_EQ(file.Position(), static_cast<off_t>(volume.size()));
    }
}

// An abort on entry: the header is read, then the first block meets the refill's refusal.
TEST_F(PkzipTest, AbortOnEntryReadsTheHeaderThenGivesMinusTwo) {
    Bytes item = PkzipItem("ab", 0, BitWriter().Stored(true, {1, 2}).Finish());
    stubContext.abortFlag = 1;
    EXPECT_EQ(Extract(item), -2);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_EQ(file_->Position(), 32);
    EXPECT_TRUE(writeLog.calls.empty());
}

}  // namespace
}  // namespace inflate_test
