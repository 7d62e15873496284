// Shared helpers of the decoder tests: an annotated bit writer to hand-build Deflate streams,
// temporary files behind real handles, and a fixture that owns the decoder's buffers and the
// record's sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/extract.h"
#include "extract/inflate.h"

namespace inflate_test {

using Bytes = std::vector<uint8_t>;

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
        while (lengthBase[i] > length) --i;
        FixedSymbol(257 + i);
        return Bits(length - lengthBase[i], lengthExtraBits[i]);
    }
    BitWriter& FixedDistanceCode(uint32_t code) { return Code(code, 5); }
    BitWriter& Distance(uint32_t distance) {
        uint32_t i = 29;
        while (distanceBase[i] > distance) --i;
        FixedDistanceCode(i);
        return Bits(distance - distanceBase[i], distanceExtraBits[i]);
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
        out.Bits(static_cast<uint32_t>(literalLengths.size()) - 257, 5);
        out.Bits(static_cast<uint32_t>(distanceLengths.size()) - 1, 5);
        out.Bits(clCount - 4, 4);
        for (uint32_t i = 0; i < clCount; ++i) out.Bits(clLengths[codeLengthOrder[i]], 3);
        std::vector<uint32_t> clCodes = CanonicalCodes(clLengths);
        auto put = [&](uint32_t symbol) { out.Code(clCodes[symbol], clLengths[symbol]); };
        if (sequence.empty()) {
            for (uint32_t l : literalLengths) put(l);
            for (uint32_t l : distanceLengths) put(l);
        } else {
            static const uint32_t extraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
            for (auto [symbol, extra] : sequence) {
                put(symbol);
                out.Bits(extra, extraBits[symbol]);
            }
        }
    }
};

inline uint32_t Crc32(const Bytes& data) {
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

inline void PutLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Trailer form: the compressed part, then the CRC-32 of the unpacked bytes.
inline Bytes TrailerItem(Bytes compressed, uint32_t crc) {
    PutLe32(compressed, crc);
    return compressed;
}

// PKZIP form: a local file header with the CRC, the name, then the compressed part.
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

// A temporary file behind a real handle, positioned at its start; removed when it goes.
class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        char name[] = "/tmp/decoder-test-XXXXXX";
        fd_ = mkstemp(name);
        EXPECT_GE(fd_, 0);
        unlink(name);
        if (!content.empty()) {

            EXPECT_EQ(write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        }
        lseek(fd_, 0, SEEK_SET);
    }
    ~TempFile() { close(fd_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    FileHandle fd() const { return fd_; }
    off_t Position() const { return lseek(fd_, 0, SEEK_CUR); }

private:
    int fd_;
};

// A handle number that is certainly not open: reads through it fail.
inline FileHandle ClosedHandle() {
    int fd = dup(0);
    close(fd);
    return fd;
}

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

constexpr FileHandle kOutput = 77;
inline int promptCalls;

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

    // Unpacks one item held in a temporary file through the file sink.
    int32_t Extract(const Bytes& item, int32_t storedSize, uint32_t* crcOut = nullptr) {
        file_ = std::make_unique<TempFile>(item);
        return ExtractItem(file_->fd(), kOutput, storedSize, crcOut);
    }
    int32_t Extract(const Bytes& item) { return Extract(item, static_cast<int32_t>(item.size())); }

    std::unique_ptr<TempFile> file_;
};

}  // namespace inflate_test
