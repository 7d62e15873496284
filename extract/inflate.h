// The Deflate decoder's internal routines: bit input, refill and sinks, and the block
// decoders. All of them work on the module-level DecoderState and the context record.
#pragma once

#include <cstdint>

#include "extract/huffman.h"

// Bit input: the next bit is bit 0 of the buffer; bits at and above the count are 0.
// NeedBits fetches whole bytes until the count reaches n (n <= 16 in this decoder); when the
// input is exhausted or a read fails it supplies 0xFF filler bytes.
void NeedBits(uint32_t n, uint32_t* buffer, uint32_t* count);
void DumpBits(uint32_t n, uint32_t* buffer, uint32_t* count);
// Reads the next chunk (at most 0x8000 bytes, never past the item) into inputBuffer and
// returns its first byte, or -1 when nothing was read.
int32_t FillInput();
// Hands the window's windowFill bytes to the current sink and adds them to the CRC.
void FlushWindow();
// The record's filePosition - volumeBase: where in payloadFile to go on after a disk prompt.
int32_t VolumeOffset();

// Filler bytes that NeedBits has supplied for the current item (ExtractItem resets it).
// A sound item consumes none of them, but a code lookup may fetch up to two as look-ahead:
// it asks for at most 16 bits while at least one real bit of the final code is still held.
// Past kFillerLimit the item is certainly damaged or truncated, and the block decoders fail
// at their next symbol or byte instead of decoding filler for ever.
extern uint32_t fillerBytes;
constexpr uint32_t kFillerLimit = 4;

// The base and extra-bit lists of RFC 1951 (3.2.5), with symbols 286 and 287 of the fixed
// literal/length code given base 0 and the excluded-symbol operation; bitMask[n] = 2^n - 1.
extern const uint16_t lengthBase[31];
extern const uint16_t lengthExtraBits[31];
extern const uint16_t distanceBase[30];
extern const uint16_t distanceExtraBits[30];
extern const uint32_t bitMask[17];

// RFC 1951 3.2.7: the order in which a dynamic block sends the code-length code's lengths.
extern const uint32_t codeLengthOrder[19];
// Wanted root widths of a dynamic block's tables.
extern const uint32_t literalLookupBits;
extern const uint32_t distanceLookupBits;

// The block decoders' fast loops (whole symbols and stored pieces decoded without a refill or
// a flush in between). They change nothing observable; tests turn them off to compare.
extern bool fastDecoding;

// Block decoders. Results: 0, or -1 damaged data / incomplete code / abort, -2 reserved block
// type or no table memory, -3 over-subscribed code.
int32_t InflateCodes(const LookupEntry* literalTable, uint32_t literalBits,
                     const LookupEntry* distanceTable, uint32_t distanceBits);
int32_t InflateStored();
int32_t InflateFixed();
int32_t InflateDynamic();
int32_t InflateBlock(int32_t* finalBlock);
