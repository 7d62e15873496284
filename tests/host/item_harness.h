// Drives ExtractItem from the outside for the host tests: items in a real file read through
// the POSIX platform layer, and either sink (memory with a known room, or a write hook that
// collects what it is handed).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/extract.h"

namespace item_harness {

using Bytes = std::vector<uint8_t>;

// An unlinked temporary file; the descriptor is the FileHandle that ExtractItem reads.
class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        char path[] = "/tmp/itemtestXXXXXX";
        fd_ = mkstemp(path);
        if (fd_ < 0) return;
        unlink(path);
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = write(fd_, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok_ = done == content.size() && lseek(fd_, 0, SEEK_SET) == 0;
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return ok_; }
    FileHandle fd() const { return fd_; }
    off_t position() const { return lseek(fd_, 0, SEEK_CUR); }

private:
    int fd_ = -1;
    bool ok_ = false;
};

enum class Sink { Memory, File };

inline const char* SinkName(Sink sink) {
    return sink == Sink::Memory ? "memory sink" : "file sink";
}

// What the file sink's write hook saw.
struct FileSinkLog {
    Bytes bytes;
    FileHandle handle = 0;
    uint32_t calls = 0;
    uint32_t largestCount = 0;
};
inline FileSinkLog fileSinkLog;

inline uint32_t STUBCALL CollectingWrite(FileHandle file, const void* buffer, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    fileSinkLog.bytes.insert(fileSinkLog.bytes.end(), from, from + count);
    fileSinkLog.handle = file;
    ++fileSinkLog.calls;
    if (count > fileSinkLog.largestCount) fileSinkLog.largestCount = count;
    return count;
}

constexpr FileHandle kOutputHandle = 77;

struct Outcome {
    int32_t result = 0;
    uint8_t errorCode = 0;
    uint32_t abortFlag = 0;
    uint32_t storedCrc = 0;
    Bytes bytes;
};

// The record as a fresh item of the given form expects it: no error, no abort, no engine hooks.
inline void ResetRecord(bool pkzipForm) {
    stubContext.errorCode = 0;
    stubContext.abortFlag = 0;
    stubContext.headerFlags[0] = stubContext.headerFlags[1] = stubContext.headerFlags[2] =
        stubContext.headerFlags[3] = 0;
    if (pkzipForm) stubContext.headerFlags[1] |= kPkzipItemsBit;
    stubContext.updateScreen = nullptr;
    diskPrompt = nullptr;
}

// Unpacks one item from wherever `input` stands. A memory sink gets exactly `room` bytes
// of room, bounded by memorySinkLimit; a file sink gets the collecting hook.
inline Outcome Unpack(FileHandle input, int32_t storedSize, Sink sink, size_t room) {
    Outcome out;
    out.storedCrc = 0xDEADBEEFu;
    Bytes block(room + 1);  // one more, so that an empty room still has an address
    const uint32_t writtenBefore = stubContext.writtenBytes;
    if (sink == Sink::Memory) {
        stubContext.memorySink = block.data();
        memorySinkLimit = block.data() + room;
        stubContext.fileWrite = nullptr;
        out.result = ExtractItem(input, 0, storedSize, &out.storedCrc);
        EXPECT_GE(stubContext.memorySink, block.data());
        EXPECT_LE(stubContext.memorySink, block.data() + room) << "memory sink ran past its room";
        if (stubContext.memorySink >= block.data() && stubContext.memorySink <= block.data() + room)
            out.bytes.assign(block.data(), stubContext.memorySink);
        EXPECT_EQ(stubContext.writtenBytes, writtenBefore) << "a memory sink counts no written bytes";
        stubContext.memorySink = nullptr;
        memorySinkLimit = nullptr;
    } else {
        fileSinkLog = FileSinkLog{};
        stubContext.memorySink = nullptr;
        stubContext.fileWrite = CollectingWrite;
        out.result = ExtractItem(input, kOutputHandle, storedSize, &out.storedCrc);
        out.bytes = fileSinkLog.bytes;
        EXPECT_LE(fileSinkLog.largestCount, kWindowSize) << "a write larger than the window";
        if (fileSinkLog.calls) {
            EXPECT_EQ(fileSinkLog.handle, kOutputHandle);
        }
        EXPECT_EQ(stubContext.writtenBytes - writtenBefore, out.bytes.size());
    }
    out.errorCode = stubContext.errorCode;
    out.abortFlag = stubContext.abortFlag;
    return out;
}

inline void AppendLe32(Bytes& to, uint32_t value) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// zlib's CRC-32, the reference for the items' stored CRCs.
inline uint32_t Crc32(const Bytes& bytes) {
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// ---- deterministic inputs ----

inline Bytes TextInput(size_t size) {
    static const char* const words[] = {
        "the", "setup", "window", "of", "install", "file", "and", "a", "to", "program",
        "directory", "copy", "version", "is", "will", "please", "wait", "while", "Windows",
        "system", "registry", "not", "found", "disk", "insert", "continue", "cancel", "\r\n"};
    std::mt19937 rng(1951);
    Bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        out.push_back(rng() % 9 == 0 ? ',' : ' ');
    }
    out.resize(size);
    return out;
}

// Something like an executable: records of slowly growing little-endian numbers, small
// tables, and stretches of noise.
inline Bytes BinaryInput(size_t size) {
    std::mt19937 rng(32);
    Bytes out;
    uint32_t address = 0x00401000;
    while (out.size() < size) {
        switch (rng() % 4) {
        case 0:
            for (int i = 0; i < 16; ++i) {
                address += 4 + rng() % 32;
                AppendLe32(out, address);
            }
            break;
        case 1:
            for (int i = 0; i < 40; ++i) out.push_back(static_cast<uint8_t>(i * 7));
            break;
        case 2:
            for (int i = 0; i < 30; ++i) out.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            out.insert(out.end(), {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57, 0xE8});
            AppendLe32(out, rng() % 0x10000);
        }
    }
    out.resize(size);
    return out;
}

}  // namespace item_harness
