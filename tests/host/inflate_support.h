// The host tests' one set of helpers for the decoder and ExtractItem: an annotated bit writer
// for hand-built Deflate streams, zlib as the reference, the two item forms, deterministic
// inputs, temporary files behind real handles, and one harness that runs ExtractItem with a
// file or a memory sink, inside a fixture that owns the decoder's buffers.
//
// Values that the format fixes are written out here (RFC 1951's tables, the header flag bit,
// the window size), never taken from the code under test, so that a wrong table in the
// decoder cannot be matched by the same wrong table in its tests.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/extract.h"
#include "extract/inflate.h"

namespace inflate_test {

using Bytes = std::vector<uint8_t>;

// ---- RFC 1951 (3.2.5, 3.2.7) ---------------------------------------------------------------

// Length symbols 257..285: base lengths and extra bits.
constexpr uint16_t kRfcLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint16_t kRfcLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0..29: base distances and extra bits.
constexpr uint16_t kRfcDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                           33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint16_t kRfcDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the code-length code's lengths.
constexpr uint32_t kRfcCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// ---- bit writer ------------------------------------------------------------------------------

// Deflate bits, least significant first; Huffman codes go most significant bit first.
class BitWriter {
public:
    BitWriter& Bits(uint32_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) PutBit((value >> i) & 1);
        return *this;
    }
    BitWriter& Code(uint32_t code, uint32_t length) {
        for (uint32_t i = length; i-- > 0;) PutBit((code >> i) & 1);
        return *this;
    }
    // BFINAL, then BTYPE: 0 stored, 1 fixed codes, 2 dynamic codes, 3 reserved.
    BitWriter& Header(bool final, uint32_t type) { return Bits(final, 1).Bits(type, 2); }
    BitWriter& Align() {
        while (bit_ != 0) PutBit(0);
        return *this;
    }
    BitWriter& Byte(uint8_t b) { return Bits(b, 8); }
    BitWriter& Raw(const Bytes& bytes) {
        for (uint8_t b : bytes) Byte(b);
        return *this;
    }
    // A stored block: header, padding, LEN, NLEN, the bytes.
    BitWriter& Stored(bool final, const Bytes& bytes) {
        Header(final, 0).Align();
        Bits(static_cast<uint32_t>(bytes.size()), 16).Bits(~static_cast<uint32_t>(bytes.size()) & 0xFFFF, 16);
        return Raw(bytes);
    }
    // The fixed codes of RFC 1951 3.2.6.
    BitWriter& FixedSymbol(uint32_t symbol) {
        if (symbol < 144) return Code(0x30 + symbol, 8);
        if (symbol < 256) return Code(0x190 + symbol - 144, 9);
        if (symbol < 280) return Code(symbol - 256, 7);
        return Code(0xC0 + symbol - 280, 8);
    }
    BitWriter& Literal(uint8_t b) { return FixedSymbol(b); }
    BitWriter& EndOfBlock() { return FixedSymbol(256); }
    BitWriter& Length(uint32_t length) {
        uint32_t i = 28;
        while (kRfcLengthBase[i] > length) --i;
        FixedSymbol(257 + i);
        return Bits(length - kRfcLengthBase[i], kRfcLengthExtra[i]);
    }
    BitWriter& FixedDistanceCode(uint32_t code) { return Code(code, 5); }
    BitWriter& Distance(uint32_t distance) {
        uint32_t i = 29;
        while (kRfcDistanceBase[i] > distance) --i;
        FixedDistanceCode(i);
        return Bits(distance - kRfcDistanceBase[i], kRfcDistanceExtra[i]);
    }
    BitWriter& Match(uint32_t length, uint32_t distance) { return Length(length).Distance(distance); }

    size_t BitLength() const { return bytes_.size() * 8 - (bit_ ? 8 - bit_ : 0); }
    Bytes Finish() { return bytes_; }

private:
    void PutBit(uint32_t b) {
        if (bit_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(b << bit_);
        bit_ = (bit_ + 1) & 7;
    }
    Bytes bytes_;
    uint32_t bit_ = 0;
};

// Canonical codes (RFC 1951 3.2.2) for the given lengths, for writing dynamic blocks.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint32_t>& lengths) {
    uint32_t count[17] = {}, next[17] = {};
    for (uint32_t l : lengths) ++count[l];
    count[0] = 0;
    for (uint32_t bits = 1, code = 0; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block's header, written from explicit lengths. The code lengths are sent with
// the code-length code given by clLengths (indexed by code-length symbol), as the sequence
// of (symbol, extra bits value) pairs given, or, when that is empty, plainly one symbol per
// length.
struct DynamicHeader {
    std::vector<uint32_t> literalLengths;   // 257..288 entries
    std::vector<uint32_t> distanceLengths;  // 1..32 entries
    // A complete code-length code: symbols 0..12 in 4 bits, 13..18 in 5.
    std::vector<uint32_t> clLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
    uint32_t clCount = 19;
    std::vector<std::pair<uint32_t, uint32_t>> sequence;

    void Write(BitWriter& out, bool final) const {
        out.Header(final, 2);
        out.Bits(static_cast<uint32_t>(literalLengths.size()) - 257, 5);  // HLIT
        out.Bits(static_cast<uint32_t>(distanceLengths.size()) - 1, 5);   // HDIST
        out.Bits(clCount - 4, 4);                                         // HCLEN
        for (uint32_t i = 0; i < clCount; ++i) out.Bits(clLengths[kRfcCodeLengthOrder[i]], 3);
        std::vector<uint32_t> clCodes = CanonicalCodes(clLengths);
        auto put = [&](uint32_t symbol) { out.Code(clCodes[symbol], clLengths[symbol]); };
        if (sequence.empty()) {
            for (uint32_t l : literalLengths) put(l);
            for (uint32_t l : distanceLengths) put(l);
        } else {
            // Symbols 16, 17 and 18 carry 2, 3 and 7 extra bits.
            static const uint32_t extraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
            for (auto [symbol, extra] : sequence) {
                put(symbol);
                out.Bits(extra, extraBits[symbol]);
            }
        }
    }
};

// ---- zlib as the reference, and inputs -------------------------------------------------------

inline uint32_t Crc32(const Bytes& data) {
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

inline void PutLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Raw Deflate from zlib (windowBits -15).
inline Bytes ZlibDeflate(const Bytes& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Incompressible bytes (xorshift), the same for the same seed.
inline Bytes RandomBytes(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

// Six words in a fixed order, highly repetitive: zlib packs it into few long blocks.
inline Bytes SampleText(size_t n) {
    Bytes out;
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta\n"};
    for (uint32_t i = 0; out.size() < n; i = i * 7 + 3) {
        const char* w = words[i % 6];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(n);
    return out;
}

// Text-like: words of a small vocabulary with spaces, commas and line ends.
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
                PutLe32(out, address);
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
            PutLe32(out, rng() % 0x10000);
        }
    }
    out.resize(size);
    return out;
}

// ---- the two item forms ----------------------------------------------------------------------

// Trailer form: the Deflate stream, optional filler that no block reads, then the CRC-32 of the
// unpacked bytes, little-endian.
inline Bytes TrailerItem(const Bytes& stream, uint32_t crc, const Bytes& filler = {}) {
    Bytes item = stream;
    item.insert(item.end(), filler.begin(), filler.end());
    PutLe32(item, crc);
    return item;
}

// PKZIP form: a 30-byte local file header (signature, version 20, no flags, method 8, no time,
// CRC-32, compressed size, uncompressed size left 0, name length, no extra field), the name,
// then the Deflate stream.
inline Bytes PkzipItem(const std::string& name, uint32_t crc, const Bytes& compressed) {
    Bytes out = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0};
    PutLe32(out, crc);
    PutLe32(out, static_cast<uint32_t>(compressed.size()));
    PutLe32(out, 0);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.push_back(static_cast<uint8_t>(name.size() >> 8));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), compressed.begin(), compressed.end());
    return out;
}

// ---- files ------------------------------------------------------------------------------------

// An unlinked temporary file behind a real handle, positioned at its start; closed when it goes.
class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        char name[] = "/tmp/decoder-test-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot make a temporary file";
            return;
        }
        unlink(name);
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = write(fd_, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok_ = done == content.size() && lseek(fd_, 0, SEEK_SET) == 0;
        EXPECT_TRUE(ok_) << "cannot write a temporary file";
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool ok() const { return ok_; }
    FileHandle fd() const { return fd_; }
    off_t Position() const { return lseek(fd_, 0, SEEK_CUR); }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// A handle number that is certainly not open: reads through it fail.
inline FileHandle ClosedHandle() {
    int fd = dup(0);
    close(fd);
    return fd;
}

// ---- sinks and the harness --------------------------------------------------------------------

// What the file sink's write hook saw, and how it answers.
struct WriteLog {
    Bytes bytes;
    std::vector<uint32_t> calls;
    std::vector<FileHandle> handles;
    enum Answer { Count, Fewer, More, Failure } answer = Count;
};
inline WriteLog writeLog;

inline uint32_t STUBCALL RecordingWrite(FileHandle file, const void* buffer, uint32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    writeLog.bytes.insert(writeLog.bytes.end(), p, p + count);
    writeLog.calls.push_back(count);
    writeLog.handles.push_back(file);
    switch (writeLog.answer) {
        case WriteLog::Fewer: return count - 1;
        case WriteLog::More: return count + 1;
        case WriteLog::Failure: return 0xFFFFFFFFu;
        default: return count;
    }
}

// The output handle that file-sink items are unpacked to.
constexpr FileHandle kOutput = 77;

enum class Sink { Memory, File };

inline const char* SinkName(Sink sink) {
    return sink == Sink::Memory ? "memory sink" : "file sink";
}

// The record as a fresh item of the given form expects it: no error, no abort, no engine
// hooks; header flag byte 1 bit 0 (0x01) selects the PKZIP form.
inline void ResetRecord(bool pkzipForm) {
    stubContext.errorCode = 0;
    stubContext.abortFlag = 0;
    stubContext.headerFlags[0] = stubContext.headerFlags[2] = stubContext.headerFlags[3] = 0;
    stubContext.headerFlags[1] = pkzipForm ? 0x01 : 0x00;
    stubContext.updateScreen = nullptr;
    diskPrompt = nullptr;
}

struct Outcome {
    int32_t result = 0;
    uint8_t errorCode = 0;
    uint32_t abortFlag = 0;
    uint32_t storedCrc = 0;  // what the CRC destination received (0xDEADBEEF: not written)
    Bytes bytes;             // what the sink received
};

// Unpacks one item from wherever `input` stands, into the sink chosen. A memory sink gets
// exactly `room` bytes, bounded by memorySinkLimit, and must leave the write hook alone; a file
// sink gets the recording hook, in calls of at most one window (0x8000 bytes) to kOutput.
inline Outcome Unpack(FileHandle input, int32_t storedSize, Sink sink, size_t room = 0) {
    Outcome out;
    out.storedCrc = 0xDEADBEEFu;
    Bytes block(room + 1);  // one more, so that an empty room still has an address
    const uint32_t writtenBefore = stubContext.writtenBytes;
    writeLog = WriteLog{};
    stubContext.fileWrite = RecordingWrite;
    if (sink == Sink::Memory) {
        stubContext.memorySink = block.data();
        memorySinkLimit = block.data() + room;
        out.result = ExtractItem(input, 0, storedSize, &out.storedCrc);  // 0: the process entry's
        EXPECT_GE(stubContext.memorySink, block.data());
        EXPECT_LE(stubContext.memorySink, block.data() + room) << "memory sink ran past its room";
        if (stubContext.memorySink >= block.data() && stubContext.memorySink <= block.data() + room)
            out.bytes.assign(block.data(), stubContext.memorySink);
        EXPECT_TRUE(writeLog.calls.empty()) << "a memory sink calls no write hook";
        EXPECT_EQ(stubContext.writtenBytes, writtenBefore) << "a memory sink counts no written bytes";
        stubContext.memorySink = nullptr;
        memorySinkLimit = nullptr;
    } else {
        stubContext.memorySink = nullptr;
        out.result = ExtractItem(input, kOutput, storedSize, &out.storedCrc);
        out.bytes = writeLog.bytes;
        for (uint32_t count : writeLog.calls) EXPECT_LE(count, 0x8000u) << "a write larger than the window";
        for (FileHandle handle : writeLog.handles) EXPECT_EQ(handle, kOutput);
        EXPECT_EQ(stubContext.writtenBytes - writtenBefore, out.bytes.size());
    }
    out.errorCode = stubContext.errorCode;
    out.abortFlag = stubContext.abortFlag;
    return out;
}

// Owns the decoder's buffers (a freshly zeroed window for every test) and starts every test
// with a zero record whose file sink is the recording hook.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(InflateInit(), 0);
        stubContext = StubContext{};
        stubContext.fileWrite = RecordingWrite;
        diskPrompt = nullptr;
        memorySinkLimit = nullptr;
        platformAllocBudget = -1;
        writeLog = WriteLog{};
    }
    void TearDown() override {
        while (liveAllocations > 0) TableRelease();
        InflateFree();
        stubContext = StubContext{};
        diskPrompt = nullptr;
        memorySinkLimit = nullptr;
        platformAllocBudget = -1;
    }

    // Sets the decoder up as item extraction does, reading `compressed` from a file, so that
    // the block routines can be called on their own.
    void StartInput(const Bytes& compressed) {
        file_ = std::make_unique<TempFile>(compressed);
        inputFile = file_->fd();
        outputFile = kOutput;
        unreadCount = static_cast<int32_t>(compressed.size());
        bitBuffer = bitCount = inputIndex = inputCount = windowFill = 0;
        fillerBytes = 0;
        computedCrc = UpdateCrc(nullptr, 0);
    }

    // Unpacks one item, put at the start of a fresh temporary file (file_), into whatever sink
    // the test has set up in the record: the recording hook unless it chose otherwise.
    int32_t Extract(const Bytes& item, int32_t storedSize, uint32_t* crcOut = nullptr) {
        file_ = std::make_unique<TempFile>(item);
        return ExtractItem(file_->fd(), kOutput, storedSize, crcOut);
    }
    int32_t Extract(const Bytes& item) { return Extract(item, static_cast<int32_t>(item.size())); }

    std::unique_ptr<TempFile> file_;
};

}  // namespace inflate_test
