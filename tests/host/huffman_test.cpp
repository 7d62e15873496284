#include "tests/host/inflate_support.h"

namespace inflate_test {
namespace {

using HuffmanTest = DecoderTest;

struct Build {
    int32_t result;
    LookupEntry* root;
    uint32_t bits;
    int32_t tables;  // arena requests that the build left live
};

Build BuildCode(const std::vector<uint32_t>& lengths, uint32_t simpleCount, uint32_t wantedBits,
                const uint16_t* bases = nullptr, const uint16_t* extras = nullptr) {
    Build b{0, reinterpret_cast<LookupEntry*>(0x1), wantedBits, 0};
    int32_t before = liveAllocations;
    b.result = BuildHuffmanTable(static_cast<uint32_t>(lengths.size()), simpleCount, lengths.data(), bases, extras,
                                 &b.root, &b.bits);
    b.tables = liveAllocations - before;
    return b;
}

int32_t ChainLength(LookupEntry* root) {
    int32_t n = 0;
    for (; root; root = root[-1].next) ++n;
    return n;
}

int32_t ArenaBlocks() {
    int32_t n = 0;
    for (uint8_t* block = firstBlock; block; block = *reinterpret_cast<uint8_t**>(block + 4)) ++n;
    return n;
}

std::vector<uint32_t> FixedLiteralLengths() {
    std::vector<uint32_t> l(288, 8);
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    return l;
}

LookupEntry* const kUnwritten = reinterpret_cast<LookupEntry*>(0x1);

// LookupEntry operations as the table format gives them; 17 to 32 are links.
constexpr uint8_t kEndOfBlock = 15;       // a simple symbol of 256 or more
constexpr uint8_t kLiteral = 16;          // a simple symbol below 256
constexpr uint8_t kExcludedSymbol = 99;   // the extra-bits entry of length symbols 286 and 287
constexpr uint8_t kInvalid = 255;         // a pattern of a dummy code
// A block's first 8 bytes are its header (handle, next block); requests are served after it.
constexpr int32_t kBlockHeader = 8;

TEST_F(HuffmanTest, SmallCodes) {
    struct Case {
        std::vector<uint32_t> lengths;
        uint32_t wanted;
        int32_t result;
        uint32_t bits;
        int32_t tables;
    } cases[] = {
        {{0, 0, 0}, 6, 0, 0, 0},                   // no code: no table
        {{1, 1, 1}, 6, -3, 1, 0},                  // over-subscribed: nothing allocated
        {{2, 2, 2, 2}, 6, 0, 2, 1},                // complete, root narrowed to the longest
        {std::vector<uint32_t>(20, 10), 6, -1, 10, 1},  // incomplete, root raised to the shortest
        {{0, 1, 0, 0}, 6, 0, 1, 1},                // one code of length 1 is accepted
    };
    for (const Case& c : cases) {
        Build b = BuildCode(c.lengths, 0, c.wanted, distanceBase, distanceExtraBits);
        EXPECT_EQ(b.result, c.result);
        EXPECT_EQ(b.bits, c.bits);
        EXPECT_EQ(b.tables, c.tables);
        if (c.result == -3) {
            EXPECT_EQ(b.root, kUnwritten);
        } else if (c.tables == 0) {
            EXPECT_EQ(b.root, nullptr);
        }
        if (c.tables) FreeHuffmanTable(b.root);
        EXPECT_EQ(liveAllocations, 0);
        EXPECT_EQ(firstBlock, nullptr);
    }
}

TEST_F(HuffmanTest, IncompleteCodesFillTheRestWithInvalidEntries) {
    Build twenty = BuildCode(std::vector<uint32_t>(20, 10), 0, 6, distanceBase, distanceExtraBits);
    int invalid = 0;
    for (int i = 0; i < 1024; ++i) invalid += twenty.root[i].operation == kInvalid;
    EXPECT_EQ(invalid, 1004);
    FreeHuffmanTable(twenty.root);

    // Distance lengths 0,1,0,0: symbol 1 at index 0, the dummy pattern at index 1 carries the
    // value of the last symbol placed.
    Build single = BuildCode({0, 1, 0, 0}, 0, 6, distanceBase, distanceExtraBits);
    EXPECT_EQ(single.root[0].value, 2);
    EXPECT_EQ(single.root[0].operation, 0);
    EXPECT_EQ(single.root[0].bitsToDrop, 1);
    EXPECT_EQ(single.root[1].operation, kInvalid);
    EXPECT_EQ(single.root[1].bitsToDrop, 1);
    EXPECT_EQ(single.root[1].value, 2);
    FreeHuffmanTable(single.root);

    // A code-length code with one length 1 (symbol 8): both patterns read as 8.
    std::vector<uint32_t> cl(19, 0);
    cl[8] = 1;
    Build codeLengths = BuildCode(cl, 19, 7);
    EXPECT_EQ(codeLengths.result, 0);
    EXPECT_EQ(codeLengths.bits, 1u);
    EXPECT_EQ(codeLengths.root[0].value, 8);
    EXPECT_EQ(codeLengths.root[0].operation, kLiteral);
    EXPECT_EQ(codeLengths.root[1].value, 8);
    EXPECT_EQ(codeLengths.root[1].operation, kInvalid);
    FreeHuffmanTable(codeLengths.root);
}

TEST_F(HuffmanTest, FixedLiteralLengthCode) {
    Build b = BuildCode(FixedLiteralLengths(), 257, 7, lengthBase, lengthExtraBits);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(b.bits, 7u);
    EXPECT_EQ(b.tables, 105);
    EXPECT_EQ(ChainLength(b.root), 105);
    // 1,032 + 76 × 24 + 28 × 40 bytes, all from the first block.
    EXPECT_EQ(nextFree - (firstBlock + kBlockHeader), 3976);
    int twoEntry = 0, fourEntry = 0;
    for (int i = 0; i < 128; ++i) {
        const LookupEntry& e = b.root[i];
        if (e.operation == 17) ++twoEntry;
        if (e.operation == 18) ++fourEntry;
    }
    EXPECT_EQ(twoEntry, 76);
    EXPECT_EQ(fourEntry, 28);
    // Symbols 286 and 287 (codes 11000110 and 11000111) are in the sub-table behind 1100011,
    // reversed: root index 0b1100011 read backwards.
    const LookupEntry& link = b.root[0b1100011];
    ASSERT_EQ(link.operation, 17);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(link.next[i].value, 0);
        EXPECT_EQ(link.next[i].operation, kExcludedSymbol);
    }
    int32_t before = liveAllocations;
    FreeHuffmanTable(b.root);
    EXPECT_EQ(before, 105);
    EXPECT_EQ(liveAllocations, 0);
    EXPECT_EQ(firstBlock, nullptr);
}

TEST_F(HuffmanTest, FixedDistanceCodeIsIncompleteWithInvalidCodes30And31) {
    Build b = BuildCode(std::vector<uint32_t>(30, 5), 0, 5, distanceBase, distanceExtraBits);
    EXPECT_EQ(b.result, -1);
    EXPECT_EQ(b.tables, 1);
    for (int index : {15, 31}) {
        EXPECT_EQ(b.root[index].operation, kInvalid);
        EXPECT_EQ(b.root[index].value, 24577);
    }
    EXPECT_EQ(b.root[0].value, 1);
    FreeHuffmanTable(b.root);
}

// Lengths 1 and 15 jump further than a root can bridge: tables wider than the lookup bits,
// many of them, from several blocks; the code is rejected as incomplete.
TEST_F(HuffmanTest, DistanceLengthsOneAndFifteen) {
    Build b = BuildCode({1, 15}, 0, 6, distanceBase, distanceExtraBits);
    EXPECT_EQ(b.result, -1);
    EXPECT_EQ(b.bits, 6u);
    EXPECT_EQ(b.tables, 2081);
    EXPECT_EQ(ArenaBlocks(), 9);
    FreeHuffmanTable(b.root);
    EXPECT_EQ(firstBlock, nullptr);
}

// A code whose shortest length is 12 or more wants a root wider than a block: refused, -2.
TEST_F(HuffmanTest, RootWiderThanABlockIsRefused) {
    std::vector<uint32_t> lengths(30, 0);
    lengths[0] = 12;
    lengths[1] = 12;
    Build b = BuildCode(lengths, 0, 6, distanceBase, distanceExtraBits);
    EXPECT_EQ(b.result, -2);
    EXPECT_EQ(liveAllocations, 0);
    EXPECT_EQ(firstBlock, nullptr);
}

TEST_F(HuffmanTest, ArenaBlockArithmetic) {
    void* first = TableAlloc(32644);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, firstBlock + kBlockHeader);
    uint8_t* block = currentBlock;
    // 100 bytes are left: a request that would use exactly them does not fit.
    EXPECT_NE(TableAlloc(99), nullptr);
    EXPECT_EQ(currentBlock, block);
    uint8_t* second = static_cast<uint8_t*>(TableAlloc(100));
    EXPECT_NE(currentBlock, block);
    EXPECT_EQ(second, currentBlock + kBlockHeader);
    EXPECT_EQ(ArenaBlocks(), 2);
    EXPECT_EQ(liveAllocations, 3);

    // Nothing goes back while anything is live; the last release gives back every block.
    TableRelease();
    TableRelease();
    EXPECT_EQ(ArenaBlocks(), 2);
    TableRelease();
    EXPECT_EQ(firstBlock, nullptr);
    EXPECT_EQ(currentBlock, nullptr);
    EXPECT_EQ(nextFree, nullptr);

    for (int i = 0; i < 7; ++i) ASSERT_NE(TableAlloc(4104), nullptr);
    EXPECT_EQ(ArenaBlocks(), 1);
    TableAlloc(4104);
    EXPECT_EQ(ArenaBlocks(), 2);
    while (liveAllocations > 0) TableRelease();
    EXPECT_EQ(firstBlock, nullptr);

    // The largest request a block can hold is served; one byte more is refused.
    EXPECT_NE(TableAlloc(0x7FF0 - 8), nullptr);
    EXPECT_EQ(TableAlloc(0x7FF0 - 7), nullptr);
    EXPECT_EQ(liveAllocations, 1);
    TableRelease();
}

TEST_F(HuffmanTest, ArenaRefusedBySystem) {
    platformAllocBudget = 0;
    EXPECT_EQ(TableAlloc(24), nullptr);
    EXPECT_EQ(liveAllocations, 0);
    EXPECT_EQ(firstBlock, nullptr);
    Build b = BuildCode(FixedLiteralLengths(), 257, 7, lengthBase, lengthExtraBits);
    EXPECT_EQ(b.result, -2);
    EXPECT_EQ(liveAllocations, 0);
}

// A build whose sub-table needs a new block that the system refuses gives back the tables
// it made and leaves the live count where it was.
TEST_F(HuffmanTest, BuildReleasesItsTablesWhenASubTableIsRefused) {
    // Leave 1,040 bytes: the fixed root (1,032) fits, its first sub-table (24) does not.
    ASSERT_NE(TableAlloc(32744 - 1040), nullptr);
    platformAllocBudget = 0;
    Build b = BuildCode(FixedLiteralLengths(), 257, 7, lengthBase, lengthExtraBits);
    EXPECT_EQ(b.result, -2);
    EXPECT_EQ(liveAllocations, 1);
    EXPECT_EQ(ArenaBlocks(), 1);
}

// Every code of a complete code is found: a round trip through the tables for random
// complete codes, the way the decoder walks them.
TEST_F(HuffmanTest, EveryCodeOfACompleteCodeIsFound) {
    for (uint32_t seed = 1; seed < 40; ++seed) {
        // Random complete code by splitting leaves of a Kraft budget.
        std::vector<uint32_t> lengths(286, 0);
        uint32_t n = 2 + seed * 7 % 284;
        Bytes r = RandomBytes(n * 4, seed);
        std::vector<uint32_t> symbols;
        for (uint32_t i = 0; i < n; ++i) symbols.push_back((r[i] * 131 + i * 17) % 286);
        std::sort(symbols.begin(), symbols.end());
        symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
        if (symbols.size() < 2) continue;
        // Start with two leaves of length 1; split the shallowest-allowed leaf until enough.
        std::vector<uint32_t> depth = {1, 1};
        for (size_t i = 0; depth.size() < symbols.size(); ++i) {
            size_t pick = r[i % r.size()] % depth.size();
            if (depth[pick] >= 15) pick = 0;
            while (depth[pick] >= 15) ++pick;
            depth[pick]++;
            depth.push_back(depth[pick]);
        }
        for (size_t i = 0; i < symbols.size(); ++i) lengths[symbols[i]] = depth[i];
        Build b = BuildCode(lengths, 257, 9, lengthBase, lengthExtraBits);
        ASSERT_EQ(b.result, 0);
        std::vector<uint32_t> codes = CanonicalCodes(lengths);
        for (uint32_t s = 0; s < lengths.size(); ++s) {
            if (!lengths[s]) continue;
            uint32_t reversed = 0;
            for (uint32_t i = 0; i < lengths[s]; ++i) reversed |= ((codes[s] >> (lengths[s] - 1 - i)) & 1) << i;
            const LookupEntry* e = b.root + (reversed & ((1u << b.bits) - 1));
            uint32_t used = 0;
            while (e->operation > kLiteral) {
                used += e->bitsToDrop;
                e = e->next + ((reversed >> used) & ((1u << (e->operation - 16)) - 1));
            }
            used += e->bitsToDrop;
            EXPECT_EQ(used, lengths[s]) << "symbol " << s;
            if (s < 256) {
                EXPECT_EQ(e->operation, kLiteral);
                EXPECT_EQ(e->value, s);
            } else if (s == 256) {
                EXPECT_EQ(e->operation, kEndOfBlock);
            } else {
                EXPECT_EQ(e->value, kRfcLengthBase[s - 257]);
                EXPECT_EQ(e->operation, kRfcLengthExtra[s - 257]);
            }
        }
        FreeHuffmanTable(b.root);
        EXPECT_EQ(liveAllocations, 0);
    }
}

}  // namespace
}  // namespace inflate_test
