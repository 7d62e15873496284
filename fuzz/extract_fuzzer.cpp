// ExtractItem on arbitrary bytes. The first input byte chooses how the item is unpacked:
//   bit 0     PKZIP form (else the trailer form)
//   bit 1     file sink through a bounded write hook (else the memory sink)
//   bits 2-4  the memory sink's room, from kRooms; the room ends at an unreadable page
//   bit 5     a disk prompt is bound (it always gives up)
// The rest is the item, read through a file descriptor like the payload file, with junk
// behind it so that a read past the item would succeed and be seen.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/extract.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kLargestRoom = 1u << 20;
// Around the window size and its flush boundaries, where an off-by-one would show.
constexpr std::array<uint32_t, 8> kRooms = {0, 1, 4095, 0x7fff, 0x8000, 0x8001, 0x10000, kLargestRoom};
constexpr uint32_t kFileSinkCapacity = 1u << 20;
constexpr uint8_t kJunk[64] = {0xA5, 0x01, 0xFF, 0x00, 0x5A, 0x13, 0x37};
constexpr uint32_t kUnwritten = 0x6B1D0C2Eu;

uint8_t* roomEnd;  // first byte of the unreadable page
int inputFd = -1;
uint8_t* fileSink;
uint32_t fileSinkUsed;

void Fail(const char* what) {
    std::fprintf(stderr, "extract_fuzzer: %s\n", what);
    std::abort();
}

uint32_t STUBCALL BoundedWrite(FileHandle, const void* buffer, uint32_t count) {
    if (!buffer || count == 0 || count > kWindowSize) Fail("write hook handed an empty or oversized chunk");
    const uint32_t take = std::min(count, kFileSinkCapacity - fileSinkUsed);
    std::memcpy(fileSink + fileSinkUsed, buffer, take);
    fileSinkUsed += take;
    return take;
}

int32_t STUBCALL GiveUp(int32_t, int32_t) {
    return 1;
}

bool PutInput(const uint8_t* item, size_t size) {
    if (ftruncate(inputFd, 0) != 0) return false;
    if (size && pwrite(inputFd, item, size, 0) != static_cast<ssize_t>(size)) return false;
    if (pwrite(inputFd, kJunk, sizeof kJunk, static_cast<off_t>(size)) != static_cast<ssize_t>(sizeof kJunk))
        return false;
    return lseek(inputFd, 0, SEEK_SET) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!InflateInit()) Fail("InflateInit failed");
    void* base = mmap(nullptr, kLargestRoom + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) Fail("mmap failed");
    roomEnd = static_cast<uint8_t*>(base) + kLargestRoom;
    if (mprotect(roomEnd, kPage, PROT_NONE) != 0) Fail("mprotect failed");
    fileSink = static_cast<uint8_t*>(std::malloc(kFileSinkCapacity));
    inputFd = memfd_create("item", 0);
    if (!fileSink || inputFd < 0) Fail("no file sink or input file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > 0x7fffffff) return 0;
    const uint8_t mode = data[0];
    const uint8_t* item = data + 1;
    const int32_t storedSize = static_cast<int32_t>(size - 1);
    const bool pkzip = mode & 1;
    const bool memory = !(mode & 2);
    const uint32_t room = kRooms[(mode >> 2) & 7];
    if (!PutInput(item, size - 1)) Fail("cannot write the input file");

    stubContext.errorCode = 0;
    stubContext.abortFlag = 0;
    stubContext.headerFlags[1] = pkzip ? kPkzipItemsBit : 0;
    stubContext.headerFlags[2] = kCountBytesBit;
    stubContext.updateScreen = nullptr;
    stubContext.payloadFile = inputFd;
    stubContext.filePosition = 0;
    stubContext.volumeBase = 0;
    diskPrompt = (mode & 0x20) ? GiveUp : nullptr;
    uint8_t* const start = roomEnd - room;
    if (memory) {
        stubContext.memorySink = start;
        memorySinkLimit = roomEnd;
        stubContext.fileWrite = nullptr;
    } else {
        stubContext.memorySink = nullptr;
        memorySinkLimit = nullptr;
        stubContext.fileWrite = BoundedWrite;
        fileSinkUsed = 0;
    }

    uint32_t storedCrc = kUnwritten;
    const int32_t result = ExtractItem(inputFd, 3, storedSize, &storedCrc);
    const uint8_t errorCode = stubContext.errorCode;

    if (result > 0 || result < -3) Fail("result outside 0..-3");
    if (errorCode > 2) Fail("error code outside 0..2");
    // A write that fell short, or a memory room too small, stops the item through the flag.
    if (errorCode == 1 && stubContext.abortFlag != 1) Fail("error code 1 without the abort flag");
    if (result < 0 && errorCode == 0) Fail("a failed block left no error code");
    const off_t at = lseek(inputFd, 0, SEEK_CUR);
    if (at < 0 || at > storedSize) Fail("input read or moved past the item");

    const uint8_t* out = memory ? start : fileSink;
    uint32_t outSize = fileSinkUsed;
    if (memory) {
        if (stubContext.memorySink < start || stubContext.memorySink > roomEnd) Fail("memory sink moved outside its room");
        outSize = static_cast<uint32_t>(stubContext.memorySink - start);
    }
    // An item that reports success must have delivered exactly the bytes its CRC describes.
    if (result == 0 && errorCode == 0 && stubContext.abortFlag == 0 && storedCrc != kUnwritten) {
        const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), out, outSize));
        if (crc != storedCrc) Fail("item passed its CRC test but the sink holds other bytes");
    }
    stubContext.memorySink = nullptr;
    memorySinkLimit = nullptr;
    return 0;
}
