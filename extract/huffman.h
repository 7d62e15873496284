// Huffman lookup tables for Deflate codes, and the arena that holds their memory.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// One table entry. The layout is that of a 32-bit process: the tables are sized and walked
// in 8-byte steps, and the arena's block arithmetic relies on it.
struct LookupEntry {
    LookupEntry* next;   // link entries: the first entry of the sub-table
    uint16_t value;      // the symbol itself, or its base value
    uint8_t bitsToDrop;  // input bits that this table level accounts for
    uint8_t operation;   // see below
};
static_assert(sizeof(LookupEntry) == 8, "tables are built from 8-byte entries");

// Operations: 0..13 extra bits of a length or distance (99 for literal/length symbols 286 and
// 287, which compressed data never holds), and the kinds below; above 16 a link whose
// sub-table is indexed by (operation - 16) bits.
constexpr uint8_t kOpEndOfBlock = 15;
constexpr uint8_t kOpLiteral = 16;
constexpr uint8_t kOpExcludedSymbol = 99;
constexpr uint8_t kOpInvalid = 255;

// Arena blocks: 0x7FF0 bytes of movable memory, an 8-byte header (handle, next block), the
// rest handed out front to back.
constexpr int32_t kArenaBlockSize = 0x7FF0;
constexpr int32_t kArenaBlockHeader = 8;

// Builds the lookup tables of one canonical code from count code lengths (0..16 each, count
// 1..288). Symbols below simpleCount carry themselves; the others bases[s - simpleCount] and
// extras[s - simpleCount]. lookupBits: the wanted root width in, the root's width out.
// Results: 0 (also for all lengths 0: null table, width 0), -1 incomplete (tables built),
// -2 no memory, -3 over-subscribed.
int32_t BuildHuffmanTable(uint32_t count, uint32_t simpleCount, const uint32_t* lengths,
                          const uint16_t* bases, const uint16_t* extras, LookupEntry** table,
                          uint32_t* lookupBits);
// Releases every table of the build whose root is given (null: nothing).
void FreeHuffmanTable(LookupEntry* root);

// Bump allocation from the arena; null when no block can be had or the request cannot fit
// in one block.
void* TableAlloc(int32_t bytes);
// Matches one served TableAlloc; when none is left live, every block goes back to the system.
void TableRelease();
