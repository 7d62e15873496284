#include "tests/host/inflate_support.h"

namespace inflate_test {
namespace {

using RefillTest = DecoderTest;

struct PromptLog {
    std::vector<std::pair<int32_t, int32_t>> calls;
    int32_t answer = 0;
    FileHandle nextFile = -1;  // HFILE -1: no file
    int32_t nextPosition = 0;
    int32_t nextVolumeBase = 0;
} promptLog;

// The engine's disk prompt: records its arguments and, when it answers 0, puts the next
// volume into the record.
int32_t STUBCALL RecordingPrompt(int32_t stillToRead, int32_t wanted) {
    promptLog.calls.emplace_back(stillToRead, wanted);
    if (promptLog.answer == 0) {
        stubContext.payloadFile = promptLog.nextFile;
        stubContext.filePosition = promptLog.nextPosition;
        stubContext.volumeBase = promptLog.nextVolumeBase;
    }
    return promptLog.answer;
}

// Positions at and past 2 GB: the record's filePosition and volumeBase are 32-bit values that
// wrap (the engine reads them as such), so a refill that crosses 0x7FFFFFFF stores the wrapped
// sum, and the re-seek after a disk prompt takes filePosition - volumeBase modulo 2^32. Under
// UndefinedBehaviorSanitizer a signed overflow in either would end the test.
int32_t Wrapped(uint32_t position) {
    return static_cast<int32_t>(position);
}

TEST_F(RefillTest, FilePositionWrapsWhenARefillCrosses2GB) {
    Bytes data = RandomBytes(300, 23);
    Bytes compressed = ZlibDeflate(data, 0);
    ASSERT_GT(compressed.size(), 4u);
    stubContext.filePosition = 0x7FFFFFFF - 3;
    ASSERT_EQ(Extract(TrailerItem(compressed, Crc32(data))), 0);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_EQ(writeLog.bytes, data);
    EXPECT_EQ(stubContext.filePosition, Wrapped(0x7FFFFFFCu + static_cast<uint32_t>(compressed.size())));
}

// A read that fails on the first handle is made once more from the record's payloadFile,
// seeked to filePosition - volumeBase; the rest of the item, CRC included, comes from there.
// The difference is taken modulo 2^32: past 2 GB the engine's position is stored wrapped
// (negative as a signed value) while its volume base may still be below 2 GB.
TEST_F(RefillTest, FailedReadIsRetriedAfterTheDiskPrompt) {
    struct Case {
        const char* name;
        size_t dataSize;
        uint32_t position;
        int32_t volumeBase;
    };
    const Case cases[] = {
        {"below 2 GB", 50000, 10300, 10000},
        {"position past 2 GB, base below", 5000, 0x80000010u, 0x7FFFFF00},
    };
    uint32_t seed = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = RandomBytes(c.dataSize, seed++);
        Bytes compressed = ZlibDeflate(data, 0);
        Bytes item = TrailerItem(compressed, Crc32(data));
        Bytes volume = RandomBytes(c.position - static_cast<uint32_t>(c.volumeBase), seed++);
        volume.insert(volume.end(), item.begin(), item.end());
        TempFile second(volume);
        stubContext = StubContext{};
        stubContext.fileWrite = RecordingWrite;
        writeLog = WriteLog{};
        promptLog = PromptLog{};
        promptLog.nextFile = second.fd();
        promptLog.nextPosition = Wrapped(c.position);
        promptLog.nextVolumeBase = c.volumeBase;
        diskPrompt = RecordingPrompt;

        uint32_t crcOut = 0;
        int32_t size = static_cast<int32_t>(item.size());
        EXPECT_EQ(ExtractItem(ClosedHandle(), kOutput, size, &crcOut), 0);
        EXPECT_EQ(stubContext.errorCode, 0);
        EXPECT_EQ(writeLog.bytes, data);
        EXPECT_EQ(crcOut, Crc32(data));
        ASSERT_EQ(promptLog.calls.size(), 1u);
        EXPECT_EQ(promptLog.calls[0], std::make_pair(size - 4, std::min(size - 4, 0x8000)));
        EXPECT_EQ(inputFile, second.fd());
        EXPECT_EQ(stubContext.filePosition, Wrapped(c.position + static_cast<uint32_t>(compressed.size())));
        EXPECT_EQ(second.Position(), static_cast<off_t>(volume.size()));
    }
}

// The prompt's refusal, or a retry that fails too, gives -1 with nothing recorded.
TEST_F(RefillTest, FailedRetryOrRefusalGivesMinusOne) {
    for (int32_t answer : {0, 1}) {
        StartInput(Bytes(10, 0x55));
        inputFile = ClosedHandle();
        promptLog = PromptLog{};
        promptLog.answer = answer;
        promptLog.nextFile = ClosedHandle();
        diskPrompt = RecordingPrompt;
        EXPECT_EQ(FillInput(), -1);
        EXPECT_EQ(promptLog.calls.size(), 1u);
        EXPECT_EQ(unreadCount, 10);
        EXPECT_EQ(stubContext.filePosition, 0);
        EXPECT_EQ(stubContext.abortFlag, 0u);
        EXPECT_EQ(stubContext.errorCode, 0);
    }
}

// Nothing left to read: the request is 0, the read gives 0, the prompt gets (0, 0) and on 0
// the refill re-seeks payloadFile and reads 0 bytes once more: -1 either way.
TEST_F(RefillTest, NothingLeftToReadAsksThePromptWithZeros) {
    TempFile other(Bytes(100, 1));
    StartInput({});
    promptLog = PromptLog{};
    promptLog.nextFile = other.fd();
    promptLog.nextPosition = 40;
    diskPrompt = RecordingPrompt;
    EXPECT_EQ(FillInput(), -1);
    EXPECT_EQ(promptLog.calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
    EXPECT_EQ(inputFile, other.fd());
    EXPECT_EQ(other.Position(), 40);
}

// With the abort flag set the refill reads nothing and asks nobody; a negative count (which
// item extraction never produces) reads nothing either.
TEST_F(RefillTest, AbortAndNegativeCountReadNothing) {
    StartInput(Bytes(10, 0x55));
    promptLog = PromptLog{};
    diskPrompt = RecordingPrompt;
    stubContext.abortFlag = 1;
    EXPECT_EQ(FillInput(), -1);
    stubContext.abortFlag = 0;
    unreadCount = -5;
    EXPECT_EQ(FillInput(), -1);
    EXPECT_TRUE(promptLog.calls.empty());
    EXPECT_EQ(file_->Position(), 0);
    EXPECT_EQ(inputCount, 0u);
}

// Bytes come least significant bit first; a failed refill reads as eight 1-bits.
TEST_F(RefillTest, NeedBitsFetchesWholeBytesAndFillsWithOnes) {
    StartInput({0xA5, 0x3C});
    uint32_t b = 0, k = 0;
    NeedBits(3, &b, &k);
    EXPECT_EQ(k, 8u);
    EXPECT_EQ(b, 0xA5u);
    EXPECT_EQ(inputIndex, 1u);
    EXPECT_EQ(inputCount, 2u);
    DumpBits(3, &b, &k);
    NeedBits(16, &b, &k);
    EXPECT_EQ(k, 21u);
    EXPECT_EQ(b, (0xA5u >> 3) | (0x3Cu << 5) | (0xFFu << 13));
    EXPECT_EQ(fillerBytes, 1u);
    EXPECT_EQ(stubContext.filePosition, 2);
}

// A read that returns fewer bytes than asked is a success; the next refill asks for the rest.
// A pipe gives short reads: the first block is in it from the start, the rest arrives only
// when the second block begins.
int pipeWriteEnd = -1;
Bytes pipeRest;
uint32_t countAtSecondBlock = 0;
int32_t unreadAtSecondBlock = 0;
int blocksSeen = 0;

void STUBCALL FeedPipe(int32_t) {
    if (++blocksSeen != 2) return;
    countAtSecondBlock = inputCount;
    unreadAtSecondBlock = unreadCount;
    ASSERT_EQ(write(pipeWriteEnd, pipeRest.data(), pipeRest.size()), static_cast<ssize_t>(pipeRest.size()));
}

TEST_F(RefillTest, ShortReadsAreSuccesses) {
    Bytes first = RandomBytes(3000, 31), second = RandomBytes(2000, 32);
    // Stored blocks end on byte boundaries, so the first block reads nothing beyond itself.
    Bytes firstPart = BitWriter().Stored(false, first).Finish();
    Bytes secondPart = BitWriter().Stored(true, second).Finish();
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    pipeRest = TrailerItem(secondPart, Crc32(all));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pipeWriteEnd = fds[1];
    ASSERT_EQ(write(fds[1], firstPart.data(), firstPart.size()), static_cast<ssize_t>(firstPart.size()));
    blocksSeen = 0;
    stubContext.updateScreen = FeedPipe;
    int32_t size = static_cast<int32_t>(firstPart.size() + pipeRest.size());
    EXPECT_EQ(ExtractItem(fds[0], kOutput, size, nullptr), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(stubContext.errorCode, 0);
    EXPECT_EQ(writeLog.bytes, all);
    EXPECT_EQ(countAtSecondBlock, firstPart.size());
    EXPECT_EQ(unreadAtSecondBlock, static_cast<int32_t>(secondPart.size()));
    EXPECT_EQ(inputCount, secondPart.size());
    EXPECT_EQ(stubContext.filePosition, static_cast<int32_t>(firstPart.size() + secondPart.size()));
}

TEST_F(RefillTest, FlushOfAnEmptyWindowDoesNothing) {
    stubContext.writtenBytes = 3;
    stubContext.headerFlags[2] = 0x01;  // byte 2 bit 0: count into countedBytes too
    computedCrc = 0x1234;
    windowFill = 0;
    FlushWindow();
    EXPECT_TRUE(writeLog.calls.empty());
    EXPECT_EQ(stubContext.writtenBytes, 3u);
    EXPECT_EQ(stubContext.countedBytes, 0u);
    EXPECT_EQ(computedCrc, 0x1234u);
}

// A file sink without a write hook is taken as a write that fell short, not called.
TEST_F(RefillTest, FileSinkWithoutAHookFallsShort) {
    stubContext.fileWrite = nullptr;
    window[0] = 'x';
    windowFill = 1;
    UpdateCrc(nullptr, 0);
    FlushWindow();
    EXPECT_EQ(stubContext.abortFlag, 1u);
    EXPECT_EQ(stubContext.errorCode, 1);
    EXPECT_EQ(stubContext.writtenBytes, 1u);
    EXPECT_EQ(windowFill, 0u);
    EXPECT_EQ(computedCrc, Crc32({'x'}));
}

}  // namespace
}  // namespace inflate_test
