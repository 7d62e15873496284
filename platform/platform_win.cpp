/*
 * Maps the platform layer straight onto _lread, _llseek, whose origins match kSeekBegin to
 * kSeekEnd, and movable global memory, which must be locked to get an address.
 */
#include "platform.h"

uint32_t PlatformRead(FileHandle file, void* buffer, uint32_t count) {
    return _lread(file, buffer, count);
}

int32_t PlatformSeek(FileHandle file, int32_t offset, int origin) {
    return _llseek(file, offset, origin);
}

MemHandle PlatformMemAlloc(uint32_t bytes) {
    return GlobalAlloc(GMEM_MOVEABLE, bytes);
}

void* PlatformMemLock(MemHandle handle) {
    return GlobalLock(handle);
}

void PlatformMemUnlock(MemHandle handle) {
    GlobalUnlock(handle);
}

void PlatformMemFree(MemHandle handle) {
    GlobalFree(handle);
}
