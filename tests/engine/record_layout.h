// The launcher's context record as an engine sees it: an address and offsets. Declared here
// from the record's published layout, never from the launcher's own header, so that every
// run of the test engine checks the layout from outside.
#pragma once

#include <cstdint>
#include <cstring>

namespace record {

constexpr int mainWindow = 0x00;
constexpr int splashWindow = 0x04;
constexpr int instance = 0x08;
constexpr int filePosition = 0x0c;
constexpr int volumeBase = 0x10;
constexpr int payloadOffset = 0x14;
constexpr int countedBytes = 0x18;
constexpr int writtenBytes = 0x1c;
constexpr int payloadFile = 0x20;
constexpr int abortFlag = 0x24;
constexpr int errorCode = 0x28;        // one byte
constexpr int clientWidth = 0x2c;
constexpr int clientHeight = 0x30;
constexpr int delayPending = 0x34;
constexpr int silentMode = 0x38;
constexpr int splashShowing = 0x3c;
constexpr int headerFlags = 0x40;      // four bytes
constexpr int paintFlags = 0x44;       // one byte
constexpr int enginePalette = 0x48;
constexpr int palette = 0x4c;
constexpr int engineReservedA = 0x50;
constexpr int sizes = 0x54;            // sixteen signed 32-bit values
constexpr int headerWords = 0x94;      // two 32-bit values
constexpr int gradientAddress = 0x9c;  // address of six signed 16-bit values
constexpr int scriptHandle = 0xa0;
constexpr int script = 0xa4;
constexpr int splashHandle = 0xa8;
constexpr int splashBitmap = 0xac;
constexpr int memorySink = 0xb0;
constexpr int payloadPath = 0xb4;
constexpr int extractItem = 0xb8;
constexpr int updateCrc = 0xbc;
constexpr int engineReservedB = 0xc0;
constexpr int fixedPartSize = 0xc4;    // the engine reaches nothing behind this

}  // namespace record

// The record's address, as ZarnMain received it.
extern uint8_t* recordBase;

inline uint32_t Get32(int offset) {
    uint32_t value;
    std::memcpy(&value, recordBase + offset, 4);
    return value;
}
inline void Put32(int offset, uint32_t value) {
    std::memcpy(recordBase + offset, &value, 4);
}
inline int32_t Size(int index) {
    return static_cast<int32_t>(Get32(record::sizes + 4 * index));
}
