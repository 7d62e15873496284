/*
 * Builds multi-level lookup tables for canonical Huffman codes and takes their memory from an
 * arena of locked blocks. BuildHuffmanTable asks TableAlloc for each table plus one leading entry
 * whose next field chains the build's tables in allocation order, so FreeHuffmanTable can walk
 * that chain from the root and call TableRelease once per table. The arena keeps only a count of
 * live allocations in the shared decoder state: no block is reused piecemeal, and all blocks are
 * unlocked and freed together when the count reaches zero, which ExtractItem also forces when an
 * item completes.
 */
#include "extract/huffman.h"

#include "extract/decoder_state.h"

namespace {

// Each arena block starts with this header; the rest is handed out front to back.
struct BlockHeader {
    // The platform handle that TableRelease unlocks and frees.
    MemHandle handle;
    // The block allocated after this one, or null; TableRelease walks this chain from firstBlock.
    uint8_t* next;
};
static_assert(sizeof(BlockHeader) == kArenaBlockHeader, "the block header is two 32-bit words");

constexpr uint32_t kMaxLength = 16;
constexpr uint32_t kMaxSymbols = 288;

BlockHeader* HeaderOf(uint8_t* block) {
    return reinterpret_cast<BlockHeader*>(block);
}

}  // namespace

void* TableAlloc(int32_t bytes) {
    // The widest table that a block can hold has 2^11 entries; only codes whose shortest length
    // is 12 or more ask for more, and those codes are always incomplete and rejected.
    if (bytes <= 0 || bytes > kArenaBlockSize - kArenaBlockHeader) return nullptr;
    uint8_t* result;
    // The room test is strict, so a request exactly equal to the bytes left opens a new block.
    // nextFree is null before the first allocation and after a full release, which also forces a
    // new block.
    if (nextFree && currentBlock + kArenaBlockSize - nextFree > bytes) {
        result = nextFree;
        nextFree += bytes;
    } else {
        MemHandle handle = PlatformMemAlloc(kArenaBlockSize);
        if (!handle) return nullptr;
        uint8_t* block = static_cast<uint8_t*>(PlatformMemLock(handle));
        if (!block) {
            PlatformMemFree(handle);
            return nullptr;
        }
        HeaderOf(block)->handle = handle;
        HeaderOf(block)->next = nullptr;
        if (!firstBlock) {
            firstBlock = block;
        } else {
            // Appending at the tail keeps every block reachable from firstBlock.
            HeaderOf(currentBlock)->next = block;
        }
        currentBlock = block;
        result = block + kArenaBlockHeader;
        nextFree = result + bytes;
    }
    // Counts requests, not blocks; the memory of a single request is never returned on its own.
    ++liveAllocations;
    return result;
}

void TableRelease() {
    // Releases beyond the count are ignored, so the count never goes negative.
    if (liveAllocations <= 0) return;
    if (--liveAllocations != 0) return;
    for (uint8_t* block = firstBlock; block;) {
        // Both fields are read before the free because the header lives inside the block being
        // released.
        uint8_t* next = HeaderOf(block)->next;
        MemHandle handle = HeaderOf(block)->handle;
        PlatformMemUnlock(handle);
        PlatformMemFree(handle);
        block = next;
    }
    firstBlock = nullptr;
    currentBlock = nullptr;
    nextFree = nullptr;
}

void FreeHuffmanTable(LookupEntry* root) {
    while (root) {
        // The header entry before the table holds the chain; read it before the release can
        // give its memory back.
        LookupEntry* next = root[-1].next;
        TableRelease();
        root = next;
    }
}

int32_t BuildHuffmanTable(uint32_t count, uint32_t simpleCount, const uint32_t* lengths,
                          const uint16_t* bases, const uint16_t* extras, LookupEntry** table,
                          uint32_t* lookupBits) {
    uint32_t codesOfLength[kMaxLength + 1] = {};
    // Each length indexes this array directly, so lengths must stay within 0..kMaxLength.
    for (uint32_t i = 0; i < count; ++i) ++codesOfLength[lengths[i]];
    if (codesOfLength[0] == count) {
        *table = nullptr;
        *lookupBits = 0;
        return 0;
    }

    // At least one length is nonzero here, so both scans stop inside the array.
    uint32_t shortest = 1;
    while (codesOfLength[shortest] == 0) ++shortest;
    uint32_t longest = kMaxLength;
    while (codesOfLength[longest] == 0) --longest;
    // The root width is clamped into [shortest, longest]; for example, wanting 9 bits with lengths
    // 2..7 gives a 7-bit root.
    uint32_t l = *lookupBits;
    if (l < shortest) l = shortest;
    if (l > longest) l = longest;
    *lookupBits = l;

    // Over-subscription; what is left unclaimed becomes dummy codes of the longest length.
    int32_t unclaimed = 1 << shortest;
    // Kraft check, for example on lengths {1,2}: 2 slots, less one length-1 code leaves 1, doubled
    // to 2, less one length-2 code leaves 1 unclaimed. One dummy length-2 code is added and the
    // result is -1; {1,2,2} leaves 0.
    for (uint32_t len = shortest; len < longest; ++len, unclaimed <<= 1) {
        unclaimed -= static_cast<int32_t>(codesOfLength[len]);
        if (unclaimed < 0) return -3;
    }
    unclaimed -= static_cast<int32_t>(codesOfLength[longest]);
    if (unclaimed < 0) return -3;
    codesOfLength[longest] += static_cast<uint32_t>(unclaimed);

    // Symbols in canonical order: by length, then by symbol.
    uint32_t start[kMaxLength + 1];
    start[1] = 0;
    for (uint32_t len = 1; len < longest; ++len) start[len + 1] = start[len] + codesOfLength[len];
    uint32_t symbols[kMaxSymbols];
    uint32_t realCodes = 0;
    for (uint32_t s = 0; s < count; ++s) {
        if (lengths[s] != 0) {
            // The post-increment leaves start[len] where the next length's symbols begin, which
            // the level loop no longer needs.
            symbols[start[lengths[s]]++] = s;
            ++realCodes;
        }
    }

    // start[] is reused for the code pattern at which each level's table was made.
    uint32_t* levelPattern = start;
    LookupEntry* levelTable[kMaxLength];
    levelPattern[0] = 0;
    int32_t h = -1;                         // current level; -1 while no table exists
    int32_t w = -static_cast<int32_t>(l);   // code bits resolved by the levels above
    uint32_t code = 0;                      // current code, bits reversed
    uint32_t nextSymbol = 0;
    LookupEntry* current = nullptr;
    uint32_t entries = 0;
    // The first table goes into *table and each later one into the leading entry of the table
    // before it.
    LookupEntry** link = table;             // where the next table's address goes
    LookupEntry entry = {};

    for (uint32_t k = shortest; k <= longest; ++k) {
        for (uint32_t remaining = codesOfLength[k]; remaining > 0; --remaining) {
            while (static_cast<int32_t>(k) > w + static_cast<int32_t>(l)) {
                ++h;
                w += static_cast<int32_t>(l);
                // A sub-table never indexes more than l bits, nor more bits than the longest code
                // has left after w.
                uint32_t limit = longest - static_cast<uint32_t>(w);
                if (limit > l) limit = l;
                uint32_t j = k - static_cast<uint32_t>(w);
                uint32_t spare = 1u << j;
                // With fewer codes of this length than 2^j slots, the table widens one bit at a
                // time up to limit, stopping once the next length's codes use up the doubled spare
                // slots.
                if (spare > remaining) {
                    // Widen the table while the longer codes that follow fill it.
                    spare -= remaining;
                    while (j < limit) {
                        if (++j == limit) break;
                        spare <<= 1;
                        if (spare <= codesOfLength[static_cast<uint32_t>(w) + j]) break;
                        spare -= codesOfLength[static_cast<uint32_t>(w) + j];
                    }
                }
                entries = 1u << j;
                LookupEntry* memory = static_cast<LookupEntry*>(
                    TableAlloc(static_cast<int32_t>((entries + 1) * sizeof(LookupEntry))));
                if (!memory) {
                    // A failed root allocation (h == 0) leaves nothing built; otherwise every
                    // table chained so far is released.
                    if (h > 0) FreeHuffmanTable(*table);
                    return -2;
                }
                memory[0].next = nullptr;
                current = memory + 1;
                *link = current;
                link = &memory[0].next;
                levelTable[h] = current;
                if (h > 0) {
                    // This saves the low w bits at which this sub-table starts, for the back-up
                    // loop.
                    levelPattern[h] = code;
                    entry.next = current;
                    entry.bitsToDrop = static_cast<uint8_t>(l);
                    entry.operation = static_cast<uint8_t>(16 + j);
                    // The parent entry becomes a link: drop l bits, then index the sub-table by
                    // the next j bits.
                    levelTable[h - 1][code >> (static_cast<uint32_t>(w) - l)] = entry;
                }
            }

            uint32_t drop = k - static_cast<uint32_t>(w);
            entry.bitsToDrop = static_cast<uint8_t>(drop);
            // Dummy codes added for an incomplete code decode as invalid.
            if (nextSymbol >= realCodes) {
                entry.operation = kOpInvalid;
            } else {
                uint32_t s = symbols[nextSymbol++];
                // For example, with simpleCount 257, symbols 0..255 are literals, 256 ends the
                // block, and 257 takes bases[0].
                if (s < simpleCount) {
                    entry.value = static_cast<uint16_t>(s);
                    entry.operation = s < 256 ? kOpLiteral : kOpEndOfBlock;
                } else {
                    entry.value = bases[s - simpleCount];
                    entry.operation = static_cast<uint8_t>(extras[s - simpleCount]);
                }
            }
            // Code bits are reversed, so the entry is replicated at every index sharing the low
            // drop bits. For example, with a 512-entry root, k 7 and code 5, it is written at 5,
            // 133, 261 and 389.
            for (uint32_t index = code >> w; index < entries; index += 1u << drop) current[index] = entry;

            // This increments the k-bit code in reversed bit order, clearing high set bits and
            // then setting the first clear one. For example, with k 3, 0b110 becomes 0b001.
            uint32_t bit = 1u << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            // Once the carry changes the bits leading to the current sub-table, climb back to the
            // level whose saved pattern matches.
            while ((code & ((1u << w) - 1)) != levelPattern[h]) {
                --h;
                w -= static_cast<int32_t>(l);
            }
        }
    }
    // A single code of length 1 is accepted as complete.
    return unclaimed != 0 && longest != 1 ? -1 : 0;
}
