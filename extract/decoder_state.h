// The decoder's working state: module-level variables shared by the decoder's routines
// (refill and sinks, table builder, block decoders, item extraction) on the one thread.
// The engine never sees them; it reaches the decoder only through ExtractItem and UpdateCrc.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t kWindowBlockSize = 0x10000;  // allocated; only the first 32 KB are used
constexpr uint32_t kWindowSize = 0x8000;        // Deflate's 32 KB window
constexpr uint32_t kInputBufferSize = 0x8040;   // a refill reads at most 0x8000 into its start
constexpr uint32_t kMaxRefill = 0x8000;
constexpr uint32_t kCrcTableSize = 0x400;       // 256 entries of 32 bits

extern uint8_t* window;
extern MemHandle windowHandle;
extern uint8_t* inputBuffer;
extern MemHandle inputBufferHandle;
extern uint32_t* crcTable;
extern MemHandle crcTableHandle;

extern FileHandle inputFile;
extern FileHandle outputFile;
extern uint32_t bitBuffer;
extern uint32_t bitCount;
extern uint32_t inputIndex;
extern uint32_t inputCount;
extern uint32_t windowFill;
extern int32_t unreadCount;
extern uint32_t computedCrc;
extern uint32_t crcRegister;

// The room behind the record's memorySink, for sinks whose caller knows it: one past the
// last byte that may be written, or null when the caller gives no bound (the engine's own
// memory items, whose room the engine provides). The launcher sets it around its items.
extern uint8_t* memorySinkLimit;

// The table arena (the Huffman tables' memory).
extern uint8_t* firstBlock;
extern uint8_t* currentBlock;
extern uint8_t* nextFree;
extern int32_t liveAllocations;

// Allocates the window, the input buffer and the CRC table and fills the table. Returns
// nonzero when all three buffers were had; on failure it releases what it got and the
// caller ends the run with a start-up error.
int InflateInit();
void InflateFree();

extern "C" uint32_t STUBCALL UpdateCrc(const void* buffer, uint32_t length);
