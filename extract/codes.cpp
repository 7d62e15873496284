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

bool fastDecoding = true;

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

// The fast loop runs only where nothing observable can happen inside a symbol: the input
// buffer holds enough bytes for any symbol (so no refill, no disk prompt, no filler), and the
// window has room for the longest match before 0x8000 (so no flush, no write hook). Refills,
// flushes and hooks therefore happen exactly where the plain loop below makes them.
//   A symbol takes at most 15 + 5 + 15 + 13 = 48 bits; with up to 31 bits held on entry the
// loop takes no more than 10 bytes for one symbol, and loads at most 4 beyond those.
constexpr uint32_t kFastInputMargin = 16;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kFastWindowLimit = kWindowSize - kMaxMatch;

enum class Fast { Continue, End, Fail };

// Tops the bit buffer up to 24..31 bits with one unaligned 4-byte load, taking only the
// whole bytes that fit. The bits loaded above the count are the input's next bits, so the
// next load ORs the same values over them.
inline void FastRefill(uint32_t& b, uint32_t& k, const uint8_t*& in) {
    uint32_t word;
    std::memcpy(&word, in, 4);
    b |= word << k;
    in += (31 - k) >> 3;
    k |= 24;
}

inline void Copy4(uint8_t* out, const uint8_t* from) {
    uint32_t v;
    std::memcpy(&v, from, 4);
    std::memcpy(out, &v, 4);
}

// Copies n >= 4 bytes from a source at least four bytes behind the destination, or ahead of
// it without overlap: four bytes at a time, each read only from bytes that are final, and
// the last four again so as to end exactly at out + n: the window past a match still holds
// history. (Matches are short: a library call costs more than this.)
inline void CopyChunks(uint8_t* out, const uint8_t* from, uint32_t n) {
    uint8_t* const end = out + n;
    const uint8_t* const fromEnd = from + n;
    while (end - out > 8) {
        Copy4(out, from);
        Copy4(out + 4, from + 4);
        out += 8;
        from += 8;
    }
    if (end - out > 4) Copy4(out, from);
    Copy4(end - 4, fromEnd - 4);
}

// Copies a match to out, inside the window; out + length stays below the window's 0x8000.
inline void FastCopy(uint8_t* win, uint8_t* out, uint32_t distance, uint32_t length) {
    uint32_t w = static_cast<uint32_t>(out - win);
    if (distance > w) {
        // The source starts behind the window's end (or is the destination itself, at 32768):
        // a piece up to the end, ahead of the destination, then the rest from position 0.
        uint32_t s = w - distance + kWindowSize;
        uint32_t piece = kWindowSize - s;
        if (piece > length) piece = length;
        const uint8_t* from = win + s;
        if (s - w >= piece && piece >= 4) {
            CopyChunks(out, from, piece);
        } else {
            for (uint32_t j = 0; j < piece; ++j) out[j] = from[j];
        }
        out += piece;
        length -= piece;
        if (length == 0) return;
    }
    const uint8_t* from = out - distance;
    if (distance >= 4 && length >= 4) {
        CopyChunks(out, from, length);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        while (length-- > 0) *out++ = *from++;
    }
}

Fast FastCodes(const LookupEntry* literalTable, uint32_t literalMask, const LookupEntry* distanceTable,
               uint32_t distanceMask, uint32_t& windowPosition, uint32_t& buffer, uint32_t& count) {
    // Locals, not the references: every byte stored into the window could alias them.
    uint32_t b = buffer;
    uint32_t k = count;
    const uint8_t* const entry = inputBuffer + inputIndex;
    const uint8_t* in = entry;
    const uint8_t* const inLimit = inputBuffer + inputCount - kFastInputMargin;
    uint8_t* const win = window;
    uint8_t* out = win + windowPosition;
    uint8_t* const outLimit = win + kFastWindowLimit;
    Fast result = Fast::Continue;

    // The caller has tested the filler count just before; only NeedBits changes it, and this
    // loop never calls it, so the count stays below its limit here. The abort flag is tested
    // at every symbol, as in the plain loop.
    while (in <= inLimit && out < outLimit) {
        if (stubContext.abortFlag != 0) break;
        FastRefill(b, k, in);
        const LookupEntry* e = literalTable + (b & literalMask);
        uint32_t op = e->operation;
        while (op > kOpLiteral) {
            if (op == kOpInvalid || op == kOpExcludedSymbol) return Fast::Fail;
            b >>= e->bitsToDrop;
            k -= e->bitsToDrop;
            FastRefill(b, k, in);
            e = e->next + (b & bitMask[op - 16]);
            op = e->operation;
        }
        b >>= e->bitsToDrop;
        k -= e->bitsToDrop;
        if (op == kOpLiteral) {
            *out++ = static_cast<uint8_t>(e->value);
            continue;
        }
        if (op == kOpEndOfBlock) {
            result = Fast::End;
            break;
        }
        // Length: at least 24 - 15 bits are left for its 0..5 extra bits.
        uint32_t length = e->value + (b & bitMask[op]);
        b >>= op;
        k -= op;

        if (!distanceTable) return Fast::Fail;
        FastRefill(b, k, in);
        e = distanceTable + (b & distanceMask);
        op = e->operation;
        while (op > kOpLiteral) {
            if (op == kOpInvalid) return Fast::Fail;
            b >>= e->bitsToDrop;
            k -= e->bitsToDrop;
            FastRefill(b, k, in);
            e = e->next + (b & bitMask[op - 16]);
            op = e->operation;
        }
        b >>= e->bitsToDrop;
        k -= e->bitsToDrop;
        if (k < op) FastRefill(b, k, in);
        uint32_t distance = e->value + (b & bitMask[op]);
        b >>= op;
        k -= op;

        FastCopy(win, out, distance, length);
        out += length;
    }

    // Hand back the whole bytes that this loop fetched and did not use, and clear the bits
    // above the count, so that the plain loop takes over the state it keeps itself. (Refills
    // come where the plain loop makes them either way: a refill is due exactly when a request
    // reaches past the bytes in the buffer.) Bytes fetched before the loop may belong to an
    // earlier chunk and stay in the buffer.
    uint32_t back = k / 8;
    if (back > static_cast<uint32_t>(in - entry)) back = static_cast<uint32_t>(in - entry);
    in -= back;
    k -= back * 8;
    b &= k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1;
    inputIndex = static_cast<uint32_t>(in - inputBuffer);
    windowPosition = static_cast<uint32_t>(out - win);
    buffer = b;
    count = k;
    return result;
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
        if (fastDecoding && inputCount - inputIndex >= kFastInputMargin && w < kFastWindowLimit) {
            Fast fast = FastCodes(literalTable, literalMask, distanceTable, distanceMask, w, b, k);
            if (fast == Fast::Fail) return -1;
            if (fast == Fast::End) {
                windowFill = w;
                bitBuffer = b;
                bitCount = k;
                return 0;
            }
            if (MustStop()) return -1;
        }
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

    while (length > 0) {
        if (MustStop()) return -1;
        // With the bit buffer empty, the bytes still in the input buffer go to the window in
        // one piece, up to the window's end. Neither the abort flag nor the filler count can
        // change within such a piece, and the flush and the next refill come where the plain
        // byte loop makes them.
        if (fastDecoding && k == 0 && inputIndex < inputCount) {
            uint32_t piece = inputCount - inputIndex;
            if (piece > length) piece = length;
            if (piece > kWindowSize - w) piece = kWindowSize - w;
            std::memcpy(window + w, inputBuffer + inputIndex, piece);
            inputIndex += piece;
            w += piece;
            length -= piece;
            if (w == kWindowSize) {
                windowFill = kWindowSize;
                FlushWindow();
                w = 0;
            }
            continue;
        }
        --length;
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
