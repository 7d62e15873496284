#include "extract/extract.h"

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/inflate.h"

namespace {

constexpr int32_t kTrailerOverhead = 4;     // the CRC-32 after the compressed part
constexpr int32_t kLocalHeaderSize = 30;    // PKZIP local file header before the name
constexpr int32_t kLocalHeaderSkip = 14;    // signature .. modification date, not tested
constexpr uint32_t kLocalHeaderRead = 16;   // CRC-32, sizes, name length, extra length

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// An item that cannot be unpacked at all is damaged data, unless an abort explains it.
int32_t Refuse() {
    if (stubContext.abortFlag == 0) stubContext.errorCode = 2;
    return -1;
}

}  // namespace

extern "C" int32_t STUBCALL ExtractItem(FileHandle input, FileHandle output, int32_t storedSize,
                                        uint32_t* crcOut) {
    unreadCount = storedSize;
    if (storedSize == 0) return 0;

    const bool pkzip = (stubContext.headerFlags[1] & kPkzipItemsBit) != 0;
    FileHandle source = input;
    uint32_t storedCrc = 0;
    if (!pkzip) {
        // Below its own framing the compressed size would be negative, and the refill's
        // chunking has no meaning for it.
        if (storedSize < kTrailerOverhead) return Refuse();
        unreadCount = storedSize - kTrailerOverhead;
    } else {
        if (storedSize < kLocalHeaderSize) return Refuse();
        if (input == kNoFile && diskPrompt) {
            if (diskPrompt(0, 0) != 0) return 0;
            source = stubContext.payloadFile;
            PlatformSeek(source, VolumeOffset(), kSeekBegin);
        }
        PlatformSeek(source, kLocalHeaderSkip, kSeekCurrent);
        uint8_t header[kLocalHeaderRead];
        // Without the whole header neither the CRC nor the name length is known.
        if (PlatformRead(source, header, kLocalHeaderRead) != kLocalHeaderRead) return Refuse();
        storedCrc = Le32(header);
        int32_t nameLength = header[12] | (header[13] << 8);
        if (storedSize - kLocalHeaderSize < nameLength) return Refuse();
        PlatformSeek(source, nameLength, kSeekCurrent);
        unreadCount = storedSize - kLocalHeaderSize - nameLength;
    }
    if (unreadCount == 0) return 0;

    computedCrc = UpdateCrc(nullptr, 0);
    inputFile = source;
    outputFile = output;
    bitBuffer = 0;
    bitCount = 0;
    inputIndex = 0;
    inputCount = 0;
    windowFill = 0;
    fillerBytes = 0;

    for (;;) {
        if (stubContext.updateScreen) stubContext.updateScreen(1);
        int32_t finalBlock = 0;
        int32_t result = InflateBlock(&finalBlock);
        if (result != 0) {
            if (stubContext.abortFlag == 0) stubContext.errorCode = 2;
            return result;
        }
        if (finalBlock || stubContext.abortFlag != 0 || stubContext.errorCode != 0) break;
    }
    FlushWindow();

    bool crcRead = true;
    if (!pkzip) {
        // Straight from the handle: the refill never reads past the compressed part, so the
        // handle stands at the trailer (inputFile may have been switched by a disk prompt).
        uint8_t trailer[4] = {};
        crcRead = PlatformRead(inputFile, trailer, sizeof trailer) == sizeof trailer;
        storedCrc = Le32(trailer);
    }
    if ((!crcRead || storedCrc != computedCrc) && stubContext.abortFlag == 0 && stubContext.errorCode == 0) {
        stubContext.errorCode = 2;
    }
    if (crcOut) *crcOut = storedCrc;
    while (liveAllocations > 0) TableRelease();
    return 0;
}
