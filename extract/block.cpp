/*
 * Decodes one Deflate block: InflateBlock reads the block header and passes the block to the
 * stored, fixed or dynamic decoder. For a dynamic block, InflateDynamic reads the code-length
 * code, decodes the literal/length and distance lengths in one run, builds both lookup tables with
 * BuildHuffmanTable and hands them to InflateCodes. TakeBits works on the shared bitBuffer and
 * bitCount that the other decoders also use. Results are 0 for success, -1 for bad data, -2 for a
 * reserved block type, and any other nonzero builder result is passed back as it is.
 */
#include "extract/decoder_state.h"
#include "extract/inflate.h"

// The order in which the code-length code's lengths arrive: the first codeLengthCount entries get
// the 3-bit fields read, and the rest get zero.
const uint32_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const uint32_t literalLookupBits = 9;
const uint32_t distanceLookupBits = 6;

namespace {

constexpr uint32_t kMaxLiteralCodes = 286;  // RFC 1951: HLIT above 29 is invalid
constexpr uint32_t kMaxDistanceCodes = 30;  // HDIST above 29 is invalid
constexpr uint32_t kCodeLengthBits = 7;

// Reads n bits, least significant first, refilling through NeedBits and dropping them from the
// shared buffer; n must stay within bitMask's 0..16.
uint32_t TakeBits(uint32_t n) {
    NeedBits(n, &bitBuffer, &bitCount);
    uint32_t value = bitBuffer & bitMask[n];
    DumpBits(n, &bitBuffer, &bitCount);
    return value;
}

}  // namespace

int32_t InflateDynamic() {
    // Example: an HLIT field of 29 gives 286 codes, the most accepted; an HDIST field of 31 gives
    // 32 and fails the check below.
    uint32_t literalCount = 257 + TakeBits(5);
    uint32_t distanceCount = 1 + TakeBits(5);
    uint32_t codeLengthCount = 4 + TakeBits(4);
    if (literalCount > kMaxLiteralCodes || distanceCount > kMaxDistanceCodes) return -1;

    // Holds the largest accepted literal and distance counts together; its first 19 slots first
    // hold the code-length code's own lengths.
    uint32_t lengths[kMaxLiteralCodes + kMaxDistanceCodes];
    uint32_t place = 0;
    for (; place < codeLengthCount; ++place) lengths[codeLengthOrder[place]] = TakeBits(3);
    for (; place < 19; ++place) lengths[codeLengthOrder[place]] = 0;

    LookupEntry* table = nullptr;
    // Passed by address, so the builder may change it; the mask below is read after the call.
    uint32_t tableBits = kCodeLengthBits;
    int32_t result = BuildHuffmanTable(19, 19, lengths, nullptr, nullptr, &table, &tableBits);
    if (result == -1) FreeHuffmanTable(table);
    if (result != 0) return result;
    // Nineteen zero lengths give no table: no code length can be decoded.
    if (!table) return -1;

    // One run covers both sets of lengths, so a repeat may carry on from the last literal length
    // into the distance lengths.
    const uint32_t total = literalCount + distanceCount;
    const uint32_t mask = bitMask[tableBits];
    // Starting at 0 means a 16 before any length repeats a length of 0.
    uint32_t previous = 0;
    place = 0;
    while (place < total) {
        NeedBits(tableBits, &bitBuffer, &bitCount);
        // One level only (codes of at most 7 bits against 7 lookup bits). A dummy pattern's
        // entry carries the last real symbol, which RFC 1951's single one-bit code relies on.
        const LookupEntry& entry = table[bitBuffer & mask];
        DumpBits(entry.bitsToDrop, &bitBuffer, &bitCount);
        uint32_t symbol = entry.value;
        if (symbol < 16) {
            lengths[place++] = symbol;
            previous = symbol;
            continue;
        }
        uint32_t repeat;
        uint32_t length;
        // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11 to
        // 138; for example, an 18 with extra bits 127 writes 138 zeros.
        if (symbol == 16) {
            repeat = 3 + TakeBits(2);
            length = previous;
        } else if (symbol == 17) {
            repeat = 3 + TakeBits(3);
            length = 0;
        } else {
            repeat = 11 + TakeBits(7);
            length = 0;
        }
        // The code-length table stays live: the arena's drain at the next item takes it back.
        if (place + repeat > total) return -1;
        while (repeat-- > 0) lengths[place++] = length;
        previous = length;
    }
    FreeHuffmanTable(table);

    LookupEntry* literalTable = nullptr;
    uint32_t literalBits = literalLookupBits;
    // The first literalCount entries are the literal/length lengths; 257 lines up with lengthBase
    // and lengthExtraBits, whose first entries belong to symbol 257.
    result = BuildHuffmanTable(literalCount, 257, lengths, lengthBase, lengthExtraBits, &literalTable, &literalBits);
    if (result == -1) FreeHuffmanTable(literalTable);
    if (result != 0) return result;

    LookupEntry* distanceTable = nullptr;
    uint32_t distanceBits = distanceLookupBits;
    // The distance lengths follow directly after the literal ones.
    result = BuildHuffmanTable(distanceCount, 0, lengths + literalCount, distanceBase, distanceExtraBits,
                               &distanceTable, &distanceBits);
    if (result == -1) FreeHuffmanTable(distanceTable);
    if (result != 0) {
        FreeHuffmanTable(literalTable);
        return result;
    }

    // Any failure in InflateCodes, including a stop on the abort flag, comes back as -1.
    if (InflateCodes(literalTable, literalBits, distanceTable, distanceBits) != 0) return -1;
    FreeHuffmanTable(literalTable);
    FreeHuffmanTable(distanceTable);
    return 0;
}

int32_t InflateBlock(int32_t* finalBlock) {
    *finalBlock = static_cast<int32_t>(TakeBits(1));
    switch (TakeBits(2)) {
        case 0:
            return InflateStored();
        case 1:
            return InflateFixed();
        case 2:
            return InflateDynamic();
        default:
            return -2;
    }
}
