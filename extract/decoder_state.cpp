#include "extract/decoder_state.h"

#include <cstring>

uint8_t* window;
MemHandle windowHandle;
uint8_t* inputBuffer;
MemHandle inputBufferHandle;
uint32_t* crcTable;
MemHandle crcTableHandle;

FileHandle inputFile;
FileHandle outputFile;
uint32_t bitBuffer;
uint32_t bitCount;
uint32_t inputIndex;
uint32_t inputCount;
uint32_t windowFill;
int32_t unreadCount;
uint32_t computedCrc;
// Starts as after a reset, so that a first call without one still gives a standard CRC-32.
uint32_t crcRegister = 0xFFFFFFFFu;

uint8_t* memorySinkLimit;

uint8_t* firstBlock;
uint8_t* currentBlock;
uint8_t* nextFree;
int32_t liveAllocations;

namespace {

// The reflected polynomial of the CRC-32 of ZIP; it is also table entry 128.
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// crcSlices[n][b] is the CRC register contribution of byte b followed by n zero bytes
// (crcSlices[0] is crcTable). Built at InflateInit with crcTable. UpdateCrc runs five
// interleaved CRCs over every fifth 32-bit word ("braids"), so that the table look-ups of
// five words do not wait on each other, and joins them at the end. (Five measured best on
// 32-bit x86; more braids run out of registers.)
constexpr uint32_t kBraids = 5;
constexpr uint32_t kSlices = 4 * kBraids;
constexpr uint32_t kBraidBlock = kBraids * 4;
uint32_t crcSlices[kSlices][256];

inline uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // x86 is little-endian, as the CRC's byte order
    return v;
}

template <typename T>
bool AllocLocked(uint32_t bytes, MemHandle& handle, T*& address) {
    handle = PlatformMemAlloc(bytes);
    if (!handle) return false;
    address = static_cast<T*>(PlatformMemLock(handle));
    if (address) return true;
    PlatformMemFree(handle);
    handle = nullptr;
    return false;
}

template <typename T>
void ReleaseLocked(MemHandle& handle, T*& address) {
    if (!handle) return;
    PlatformMemUnlock(handle);
    PlatformMemFree(handle);
    handle = nullptr;
    address = nullptr;
}

}  // namespace

int InflateInit() {
    if (!AllocLocked(kWindowBlockSize, windowHandle, window) ||
        !AllocLocked(kInputBufferSize, inputBufferHandle, inputBuffer) ||
        !AllocLocked(kCrcTableSize, crcTableHandle, crcTable)) {
        InflateFree();
        return 0;
    }
    // Cleared once, so that a copy distance reaching before the first byte ever decoded
    // yields zeros instead of whatever the process left in this memory.
    std::memset(window, 0, kWindowBlockSize);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kCrcPolynomial : value >> 1;
        crcTable[i] = value;
        crcSlices[0][i] = value;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (uint32_t n = 1; n < kSlices; ++n) crcSlices[n][i] = crcSlices[0][crcSlices[n - 1][i] & 0xFF] ^ (crcSlices[n - 1][i] >> 8);
    }
    return 1;
}

void InflateFree() {
    ReleaseLocked(windowHandle, window);
    ReleaseLocked(inputBufferHandle, inputBuffer);
    ReleaseLocked(crcTableHandle, crcTable);
}

extern "C" uint32_t STUBCALL UpdateCrc(const void* buffer, uint32_t length) {
    if (!buffer) {
        crcRegister = 0xFFFFFFFFu;
        return 0;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t r = crcRegister;
    if (length >= 2 * kBraidBlock) {
        // Each braid's register is carried over the other braids' words: a word's look-ups
        // give its contribution followed by 4 × (kBraids - 1) zero bytes.
        uint32_t braid[kBraids] = {r};
        uint32_t blocks = length / kBraidBlock;
        for (uint32_t n = 1; n < blocks; ++n, bytes += kBraidBlock) {
            for (uint32_t i = 0; i < kBraids; ++i) {
                uint32_t t = braid[i] ^ Le32(bytes + 4 * i);
                braid[i] = crcSlices[kSlices - 1][t & 0xFF] ^ crcSlices[kSlices - 2][(t >> 8) & 0xFF] ^
                           crcSlices[kSlices - 3][(t >> 16) & 0xFF] ^ crcSlices[kSlices - 4][t >> 24];
            }
        }
        // The last block joins the braids word by word in stream order.
        r = 0;
        for (uint32_t i = 0; i < kBraids; ++i) {
            uint32_t t = r ^ braid[i] ^ Le32(bytes + 4 * i);
            r = crcSlices[3][t & 0xFF] ^ crcSlices[2][(t >> 8) & 0xFF] ^ crcSlices[1][(t >> 16) & 0xFF] ^
                crcSlices[0][t >> 24];
        }
        bytes += kBraidBlock;
        length -= blocks * kBraidBlock;
    }
    for (; length > 0; --length) r = crcTable[(r ^ *bytes++) & 0xFF] ^ (r >> 8);
    crcRegister = r;
    return ~r;
}
