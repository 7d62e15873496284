#include "tests/host/inflate_support.h"

#include <sstream>

namespace inflate_test {
namespace {

// The fast loops must not change anything that the engine can observe: what reaches the sink
// and when, every refill (seen through filePosition) relative to every hook call, the disk
// prompt's calls, the results and the record. Each case runs with the fast loops and without,
// and the two event logs must be equal.
std::ostringstream events;
uint32_t failWriteAt = 0;  // 1-based write call that falls short; 0: none
uint32_t writes = 0;
FileHandle nextVolume = -1;  // HFILE -1: no file
int32_t nextPosition = 0;
int32_t promptAnswer = 1;

uint32_t STUBCALL LoggingWrite(FileHandle file, const void* buffer, uint32_t count) {
    ++writes;
    events << "write " << file << " " << count << " crc " << Crc32(Bytes(static_cast<const uint8_t*>(buffer),
                                                                         static_cast<const uint8_t*>(buffer) + count))
           << " at " << stubContext.filePosition << "\n";
    return writes == failWriteAt ? count - 1 : count;
}

void STUBCALL LoggingUpdate(int32_t reason) {
    events << "block " << reason << " at " << stubContext.filePosition << "\n";
}

int32_t STUBCALL LoggingPrompt(int32_t stillToRead, int32_t wanted) {
    events << "prompt " << stillToRead << " " << wanted << " at " << stubContext.filePosition << "\n";
    if (promptAnswer == 0) {
        stubContext.payloadFile = nextVolume;
        stubContext.filePosition = nextPosition;
    }
    return promptAnswer;
}

struct Scenario {
    const char* what;
    Bytes item;
    size_t firstVolumeBytes;  // the input handle holds only this much of the item (0: all)
    uint32_t failWrite;
    bool memory;
    size_t memoryRoom;
    int32_t answer;
};

std::string RunScenario(const Scenario& s, bool fast) {
    InflateFree();
    EXPECT_NE(InflateInit(), 0);
    fastDecoding = fast;
    stubContext = StubContext{};
    stubContext.fileWrite = LoggingWrite;
    stubContext.updateScreen = LoggingUpdate;
    diskPrompt = LoggingPrompt;
    events.str("");
    writes = 0;
    failWriteAt = s.failWrite;
    promptAnswer = s.answer;

    size_t first = s.firstVolumeBytes ? s.firstVolumeBytes : s.item.size();
    TempFile firstVolume(Bytes(s.item.begin(), s.item.begin() + first));
    TempFile secondVolume(s.item);
    nextVolume = secondVolume.fd();
    Bytes room(s.memoryRoom + 1);
    if (s.memory) {
        stubContext.memorySink = room.data();
        memorySinkLimit = room.data() + s.memoryRoom;
    }
    uint32_t crcOut = 0;
    int32_t result = ExtractItem(firstVolume.fd(), 5, static_cast<int32_t>(s.item.size()), &crcOut);
    events << "result " << result << " error " << int(stubContext.errorCode) << " abort " << stubContext.abortFlag
           << " written " << stubContext.writtenBytes << " position " << stubContext.filePosition << " crc "
           << crcOut << " computed " << computedCrc << " fillers " << fillerBytes << " handles "
           << firstVolume.Position() << " " << secondVolume.Position() << "\n";
    if (s.memory) {
        size_t got = static_cast<size_t>(stubContext.memorySink - room.data());
        events << "memory " << got << " crc " << Crc32(Bytes(room.begin(), room.begin() + got)) << "\n";
    }
    fastDecoding = true;
    memorySinkLimit = nullptr;
    return events.str();
}

using FastDecodingTest = DecoderTest;

TEST_F(FastDecodingTest, LoopsChangeNothingObservable) {
    // Words from a vocabulary of 2,000 made-up ones: text that compresses like text, with
    // matches of every length and distance, to several 0x8000-byte chunks.
    Bytes letters = RandomBytes(20000, 75), picks = RandomBytes(400000, 76);
    std::vector<std::string> vocabulary;
    for (size_t at = 0; vocabulary.size() < 2000; at += 10) {
        std::string word;
        for (size_t n = 0; n < 2 + letters[at] % 8u; ++n) word += static_cast<char>('a' + letters[at + 1 + n] % 26);
        vocabulary.push_back(word);
    }
    Bytes text;
    for (size_t i = 0; text.size() < 600000; i += 2) {
        const std::string& word = vocabulary[(picks[i] | picks[i + 1] << 8) % 2000];
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(picks[i] % 13 ? ' ' : '\n');
    }
    Bytes mixed = text;
    Bytes noise = RandomBytes(mixed.size(), 77);
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = noise[i] & 7;
    Bytes random = RandomBytes(200000, 78);
    auto item = [](const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
        return TrailerItem(ZlibDeflate(data, level, strategy), Crc32(data));
    };
    Bytes textItem = item(text, 6);
    Bytes mixedItem = item(mixed, 1);
    // Several refills each, so that refills and flushes interleave in many ways.
    ASSERT_GT(textItem.size(), 0x20000u);
    ASSERT_GT(mixedItem.size(), 0x20000u);
    std::vector<Scenario> scenarios = {
        {"text, level 6", textItem, 0, 0, false, 0, 1},
        {"text, level 9", item(text, 9), 0, 0, false, 0, 1},
        {"mixed, level 1", mixedItem, 0, 0, false, 0, 1},
        {"mixed, fixed codes", item(mixed, 6, Z_FIXED), 0, 0, false, 0, 1},
        {"random: stored blocks", item(random, 6), 0, 0, false, 0, 1},
        {"run lengths", item(mixed, 6, Z_RLE), 0, 0, false, 0, 1},
        {"truncated, the prompt refuses", Bytes(textItem.begin(), textItem.end() - 20000), 0, 0, false, 0, 1},
        {"the first volume ends, the prompt brings the second", textItem, textItem.size() / 2 + 1, 0, false, 0, 0},
        {"the first volume ends, the prompt refuses", mixedItem, mixedItem.size() / 3, 0, false, 0, 1},
        {"a short write in the middle", mixedItem, 0, 3, false, 0, 1},
        {"memory sink, room enough", textItem, 0, 0, true, text.size(), 1},
        {"memory sink, room short", mixedItem, 0, 0, true, 100000, 1},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        std::string plain = RunScenario(s, false);
        std::string fast = RunScenario(s, true);
        EXPECT_EQ(fast, plain);
        EXPECT_GT(std::count(plain.begin(), plain.end(), '\n'), 2);
    }
}

}  // namespace
}  // namespace inflate_test
