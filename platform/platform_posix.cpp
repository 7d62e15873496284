/*
 * Backs the platform layer with POSIX for host test builds: read and lseek with their failures
 * mapped to the Windows results, and a memory handle that is the malloc'd block itself.
 */
#include "platform.h"

#include <cstdlib>
#include <unistd.h>

int32_t platformAllocBudget = -1;

uint32_t PlatformRead(FileHandle file, void* buffer, uint32_t count) {
    ssize_t got = read(file, buffer, count);
    return got < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(got);
}

int32_t PlatformSeek(FileHandle file, int32_t offset, int origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return -1;
    off_t at = lseek(file, offset, whence[origin]);
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

// A handle is the block's address; locking gives it back, as a fixed block would.
MemHandle PlatformMemAlloc(uint32_t bytes) {
    // A budget of 0 refuses every allocation; a positive one counts down to 0; -1 never does.
    if (platformAllocBudget == 0) return nullptr;
    if (platformAllocBudget > 0) --platformAllocBudget;
    // A zero-byte request still gets a block, so null means refusal or failure only.
    return std::malloc(bytes ? bytes : 1);
}

void* PlatformMemLock(MemHandle handle) {
    return handle;
}

void PlatformMemUnlock(MemHandle) {}

void PlatformMemFree(MemHandle handle) {
    std::free(handle);
}
