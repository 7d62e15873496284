/*
 * Checks the decoder's running CRC-32 against the standard values: crcRegister carries the state
 * between UpdateCrc calls, a null buffer resets it to 0xFFFFFFFF and returns 0, and a run split
 * over several calls gives the same value as one call. Each test runs between InflateInit, which
 * must succeed, and InflateFree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "extract/decoder_state.h"

#ifndef _WIN32
#include <zlib.h>
#endif

namespace {

// Taken during static initialisation, before any test has touched the register.
const uint32_t registerAtStart = crcRegister;

class Crc : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(InflateInit(), 0); }
    void TearDown() override { InflateFree(); }
};

TEST_F(Crc, RegisterStartsAsAfterAResetSoTheFirstCallIsStandard) {
    EXPECT_EQ(registerAtStart, 0xFFFFFFFFu);
    // Put back in case an earlier test changed it, so the check starts from the state at process
    // start.
    crcRegister = registerAtStart;
    EXPECT_EQ(UpdateCrc("123456789", 9), 0xCBF43926u);
}

TEST_F(Crc, NullBufferResetsWhateverTheLength) {
    UpdateCrc("abc", 3);
    EXPECT_EQ(UpdateCrc(nullptr, 12345), 0u);
    EXPECT_EQ(crcRegister, 0xFFFFFFFFu);
}

TEST_F(Crc, EmptyInputAfterResetIsZeroAndLeavesTheRegister) {
    UpdateCrc(nullptr, 0);
    EXPECT_EQ(UpdateCrc("x", 0), 0u);
    EXPECT_EQ(crcRegister, 0xFFFFFFFFu);
}

TEST_F(Crc, RunSplitOverCallsEqualsOneCall) {
    UpdateCrc(nullptr, 0);
    UpdateCrc("ab", 2);
    uint32_t split = UpdateCrc("c", 1);
    UpdateCrc(nullptr, 0);
    uint32_t whole = UpdateCrc("abc", 3);
    EXPECT_EQ(split, whole);
    EXPECT_EQ(whole, 0x352441C2u);  // standard CRC-32 of "abc"
}

TEST_F(Crc, TableEntriesZeroAndOneTwentyEight) {
    EXPECT_EQ(crcTable[0], 0u);
    // Entry 128 is the reflected polynomial itself and entry 0 is zero, as in any table-driven
    // reflected CRC-32.
    EXPECT_EQ(crcTable[128], 0xEDB88320u);
    EXPECT_EQ(crcTable[1], 0x77073096u);
    EXPECT_EQ(crcTable[255], 0x2D02EF8Du);
}

TEST_F(Crc, KnownValues) {
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        UpdateCrc(nullptr, 0);
        EXPECT_EQ(UpdateCrc(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.crc) << c.text;
    }
}

#ifndef _WIN32
TEST_F(Crc, MatchesZlibOverRandomDataInRandomPieces) {
    std::mt19937 rng(1234);
    std::vector<uint8_t> data(200000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    UpdateCrc(nullptr, 0);
    uint32_t ours = 0;
    size_t at = 0;
    while (at < data.size()) {
        // Pieces of 0 to 4999 bytes, zero-length ones included, so empty calls in mid-run are
        // exercised too.
        size_t piece = std::min<size_t>(rng() % 5000, data.size() - at);
        ours = UpdateCrc(data.data() + at, static_cast<uint32_t>(piece));
        at += piece;
    }
    // zlib's crc32 started from 0 gives the standard value over the whole buffer in one call.
    EXPECT_EQ(ours, crc32(0, data.data(), static_cast<uInt>(data.size())));
}
#endif

}  // namespace
