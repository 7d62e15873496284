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

// Slicing-by-8: crcSlices[n][b] is the CRC register contribution of byte b followed by n
// zero bytes (crcSlices[0] is crcTable), so eight bytes take eight look-ups and no serial
// chain of shifts. Built at InflateInit with crcTable.
uint32_t crcSlices[8][256];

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
        for (int n = 1; n < 8; ++n) crcSlices[n][i] = crcSlices[0][crcSlices[n - 1][i] & 0xFF] ^ (crcSlices[n - 1][i] >> 8);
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
    for (; length >= 8; length -= 8, bytes += 8) {
        uint32_t low = r ^ (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        uint32_t high = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        r = crcSlices[7][low & 0xFF] ^ crcSlices[6][(low >> 8) & 0xFF] ^ crcSlices[5][(low >> 16) & 0xFF] ^
            crcSlices[4][low >> 24] ^ crcSlices[3][high & 0xFF] ^ crcSlices[2][(high >> 8) & 0xFF] ^
            crcSlices[1][(high >> 16) & 0xFF] ^ crcSlices[0][high >> 24];
    }
    for (; length > 0; --length) r = crcTable[(r ^ *bytes++) & 0xFF] ^ (r >> 8);
    crcRegister = r;
    return ~r;
}
