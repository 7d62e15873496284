#include <cstring>

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/inflate.h"

uint32_t fillerBytes;

void NeedBits(uint32_t n, uint32_t* buffer, uint32_t* count) {
    while (*count < n) {
        uint32_t byte;
        if (inputIndex < inputCount) {
            byte = inputBuffer[inputIndex++];
        } else {
            int32_t first = FillInput();
            if (first < 0) ++fillerBytes;
            byte = static_cast<uint32_t>(first) & 0xFF;
        }
        *buffer |= byte << *count;
        *count += 8;
    }
}

void DumpBits(uint32_t n, uint32_t* buffer, uint32_t* count) {
    *buffer >>= n;
    *count -= n;
}

namespace {

// _lread reports failure as 0 or HFILE_ERROR; more than was asked for cannot be trusted
// either, since the buffer holds only the request.
bool ReadFailed(uint32_t got, uint32_t request) {
    return got == 0 || got > request;
}

}  // namespace

// The record's positions are 32-bit values that wrap past 2 GB (the engine reads them so): the
// difference is taken modulo 2^32, where a signed subtraction could overflow.
int32_t VolumeOffset() {
    return static_cast<int32_t>(static_cast<uint32_t>(stubContext.filePosition) -
                                static_cast<uint32_t>(stubContext.volumeBase));
}

int32_t FillInput() {
    if (stubContext.abortFlag != 0) return -1;
    // A stored size smaller than the item's framing is refused before decoding starts, so a
    // negative count only comes from a corrupted state: read nothing rather than a huge count.
    if (unreadCount < 0) return -1;
    uint32_t request = unreadCount <= static_cast<int32_t>(kMaxRefill) ? static_cast<uint32_t>(unreadCount)
                                                                       : kMaxRefill;
    uint32_t got = PlatformRead(inputFile, inputBuffer, request);
    if (ReadFailed(got, request)) {
        if (!diskPrompt) return -1;
        if (diskPrompt(unreadCount, static_cast<int32_t>(request)) != 0) return -1;
        inputFile = stubContext.payloadFile;
        PlatformSeek(inputFile, VolumeOffset(), kSeekBegin);
        got = PlatformRead(inputFile, inputBuffer, request);
        if (ReadFailed(got, request)) return -1;
    }
    unreadCount -= static_cast<int32_t>(got);
    // Wraps past 2 GB, as the record's readers expect.
    stubContext.filePosition = static_cast<int32_t>(static_cast<uint32_t>(stubContext.filePosition) + got);
    inputCount = got;
    inputIndex = 1;
    return inputBuffer[0];
}

void FlushWindow() {
    uint32_t n = windowFill;
    if (n == 0) return;
    uint8_t* sink = stubContext.memorySink;
    if (!sink) {
        if (stubContext.headerFlags[2] & kCountBytesBit) stubContext.countedBytes += n;
        stubContext.writtenBytes += n;
        // A file sink without a hook cannot take the bytes: that is a short write, not a call
        // through a null address.
        FileWriteFn write = stubContext.fileWrite;
        if (!write || write(outputFile, window, n) != n) {
            stubContext.abortFlag = 1;
            stubContext.errorCode = 1;
        }
    }
    computedCrc = UpdateCrc(window, n);
    windowFill = 0;
    if (sink) {
        uint32_t copy = n;
        if (memorySinkLimit) {
            uintptr_t room = reinterpret_cast<uintptr_t>(memorySinkLimit) > reinterpret_cast<uintptr_t>(sink)
                                 ? reinterpret_cast<uintptr_t>(memorySinkLimit) - reinterpret_cast<uintptr_t>(sink)
                                 : 0;
            if (room < n) {
                // The item unpacks to more than its caller made room for: keep what fits and
                // report it as a write that fell short.
                copy = static_cast<uint32_t>(room);
                stubContext.abortFlag = 1;
                stubContext.errorCode = 1;
            }
        }
        std::memcpy(sink, window, copy);
        stubContext.memorySink = sink + copy;
    }
}
