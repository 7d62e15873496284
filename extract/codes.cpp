#include <cstring>

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/inflate.h"

// RFC 1951 3.2.5, literal/length symbols 257..285, then 286 and 287, which compressed data
// never holds: the operation 99 that their extra-bits entries give makes the decoder reject
// them.
const uint16_t lengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t lengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// RFC 1951 3.2.5, distance codes 0..29; 30 and 31 have no entry and stay invalid.
const uint16_t distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t distanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint32_t bitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
                              0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

namespace {

constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kFixedLiteralBits = 7;
constexpr uint32_t kFixedDistanceBits = 5;

// A block stops at the abort flag, and once it is plainly decoding past the end of its input.
bool MustStop() {
    return stubContext.abortFlag != 0 || fillerBytes > kFillerLimit;
}

// Follows links from a root entry to the symbol's entry; null for a rejected entry.
const LookupEntry* Resolve(const LookupEntry* entry, uint32_t* buffer, uint32_t* count) {
    while (entry->operation > kOpLiteral) {
        if (entry->operation == kOpInvalid || entry->operation == kOpExcludedSymbol) return nullptr;
        uint32_t indexBits = entry->operation - 16u;
        DumpBits(entry->bitsToDrop, buffer, count);
        NeedBits(indexBits, buffer, count);
        entry = entry->next + (*buffer & bitMask[indexBits]);
    }
    DumpBits(entry->bitsToDrop, buffer, count);
    return entry;
}

}  // namespace

int32_t InflateCodes(const LookupEntry* literalTable, uint32_t literalBits,
                     const LookupEntry* distanceTable, uint32_t distanceBits) {
    uint32_t w = windowFill;
    uint32_t b = bitBuffer;
    uint32_t k = bitCount;
    const uint32_t literalMask = bitMask[literalBits];
    const uint32_t distanceMask = bitMask[distanceBits];

    for (;;) {
        if (MustStop()) return -1;
        // A code whose lengths were all zero has no table to look a symbol up in.
        if (!literalTable) return -1;
        NeedBits(literalBits, &b, &k);
        const LookupEntry* entry = Resolve(literalTable + (b & literalMask), &b, &k);
        if (!entry) return -1;
        uint32_t op = entry->operation;
        if (op == kOpLiteral) {
            window[w++] = static_cast<uint8_t>(entry->value);
            if (w == kWindowSize) {
                windowFill = kWindowSize;
                FlushWindow();
                w = 0;
            }
            continue;
        }
        if (op == kOpEndOfBlock) {
            windowFill = w;
            bitBuffer = b;
            bitCount = k;
            return 0;
        }

        NeedBits(op, &b, &k);
        uint32_t length = entry->value + (b & bitMask[op]);
        DumpBits(op, &b, &k);

        if (!distanceTable) return -1;
        NeedBits(distanceBits, &b, &k);
        entry = Resolve(distanceTable + (b & distanceMask), &b, &k);
        if (!entry) return -1;
        op = entry->operation;
        NeedBits(op, &b, &k);
        uint32_t distance = entry->value + (b & bitMask[op]);
        DumpBits(op, &b, &k);

        uint32_t s = w - distance;
        while (length > 0) {
            s &= kWindowMask;
            uint32_t piece = kWindowSize - (s > w ? s : w);
            if (piece > length) piece = length;
            length -= piece;
            if (w - s >= piece) {
                // Source and destination do not overlap (or the source lies ahead).
                std::memmove(window + w, window + s, piece);
                w += piece;
                s += piece;
            } else {
                // Overlapping: ascending byte order repeats the last distance bytes.
                do {
                    window[w++] = window[s++];
                } while (--piece);
            }
            if (w == kWindowSize) {
                windowFill = kWindowSize;
                FlushWindow();
                w = 0;
            }
        }
    }
}

int32_t InflateStored() {
    uint32_t w = windowFill;
    uint32_t b = bitBuffer;
    uint32_t k = bitCount;

    DumpBits(k & 7, &b, &k);
    NeedBits(16, &b, &k);
    uint32_t length = b & 0xFFFF;
    DumpBits(16, &b, &k);
    NeedBits(16, &b, &k);
    if (length != (~b & 0xFFFF)) return -1;
    DumpBits(16, &b, &k);

    while (length-- > 0) {
        if (MustStop()) return -1;
        NeedBits(8, &b, &k);
        window[w++] = static_cast<uint8_t>(b);
        if (w == kWindowSize) {
            windowFill = kWindowSize;
            FlushWindow();
            w = 0;
        }
        DumpBits(8, &b, &k);
    }
    windowFill = w;
    bitBuffer = b;
    bitCount = k;
    return 0;
}

int32_t InflateFixed() {
    // RFC 1951 3.2.6.
    uint32_t lengths[288];
    uint32_t i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < 288; ++i) lengths[i] = 8;
    LookupEntry* literalTable = nullptr;
    uint32_t literalBits = kFixedLiteralBits;
    int32_t result = BuildHuffmanTable(288, 257, lengths, lengthBase, lengthExtraBits, &literalTable, &literalBits);
    if (result != 0) return result;

    for (i = 0; i < 30; ++i) lengths[i] = 5;
    LookupEntry* distanceTable = nullptr;
    uint32_t distanceBits = kFixedDistanceBits;
    // Thirty 5-bit codes leave codes 30 and 31 unused: the code is incomplete (-1) by design,
    // and their entries are invalid, so a block that uses them fails.
    result = BuildHuffmanTable(30, 0, lengths, distanceBase, distanceExtraBits, &distanceTable, &distanceBits);
    if (result < -1) {
        FreeHuffmanTable(literalTable);
        return result;
    }

    if (InflateCodes(literalTable, literalBits, distanceTable, distanceBits) != 0) return -1;
    FreeHuffmanTable(literalTable);
    FreeHuffmanTable(distanceTable);
    return 0;
}
