// Writes the fuzz target's seed corpus: a few tiny valid items of each form, each behind the
// mode byte that extract_fuzzer.cpp reads. Run once by hand; its output is checked in as
// fuzz/corpus/ (usage: fuzz_seeds DIR).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Produces a raw deflate stream of the text: window bits of -15 select zlib's headerless form with
// a 32 KiB window, so the bytes carry no zlib header or Adler-32 trailer.
Bytes RawDeflate(const std::string& text, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound covers the whole compressed output, so the single Z_FINISH call below finishes
    // the stream, and the 16 spare bytes are cut away by the resize to total_out.
    Bytes out(deflateBound(&z, text.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Appends the low width bytes of value, least significant first: 0x04034b50 with width 4 gives 50
// 4B 03 04.
void Le(Bytes& to, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Standard zlib CRC-32 of the text, starting from 0, the same value the fuzzer recomputes over the
// sink.
uint32_t Crc(const std::string& text) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The trailer form: mode byte, deflate stream, optional filler bytes, then the text's CRC-32 in
// four little-endian bytes.
Bytes Trailer(uint8_t mode, const std::string& text, int level, int strategy, const Bytes& filler = {}) {
    Bytes seed{mode};
    const Bytes stream = RawDeflate(text, level, strategy);
    seed.insert(seed.end(), stream.begin(), stream.end());
    seed.insert(seed.end(), filler.begin(), filler.end());
    Le(seed, Crc(text), 4);
    return seed;
}

// The PKZIP form: mode byte, a 30-byte local file header (signature, method 8, CRC, compressed and
// plain sizes, name length), the name, then the stream; flags 0 means no data descriptor follows.
Bytes Pkzip(uint8_t mode, const std::string& name, const std::string& text, int level, int strategy) {
    const Bytes stream = RawDeflate(text, level, strategy);
    Bytes seed{mode};
    Le(seed, 0x04034b50, 4);
    Le(seed, 20, 2);  // version needed
    Le(seed, 0, 2);   // flags
    Le(seed, 8, 2);   // deflated
    Le(seed, 0, 4);   // time and date
    Le(seed, Crc(text), 4);
    Le(seed, static_cast<uint32_t>(stream.size()), 4);
    Le(seed, static_cast<uint32_t>(text.size()), 4);
    Le(seed, static_cast<uint32_t>(name.size()), 2);
    Le(seed, 0, 2);   // no extra field
    seed.insert(seed.end(), name.begin(), name.end());
    seed.insert(seed.end(), stream.begin(), stream.end());
    return seed;
}

// Mode bits: 1 PKZIP form, 2 file sink, (index << 2) memory room, 0x20 disk prompt bound.
constexpr uint8_t kPkzip = 1, kFile = 2, kLargeRoom = 7 << 2, kOneByteRoom = 1 << 2, kPrompt = 0x20;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string text = "Please insert the next disk and press OK to continue the installation. ";
    std::string longer;
    // Six copies, each followed by 0, 37, 74 and so on up to 185 and CRLF, give repeated text that
    // level 9 encodes with back-references and dynamic Huffman tables.
    for (int i = 0; i < 6; ++i) longer += text + std::to_string(i * 37) + "\r\n";
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"trailer-fixed-memory", Trailer(kLargeRoom, "hello hello hello", 9, Z_FIXED)},
        {"trailer-dynamic-file", Trailer(kFile | kPrompt, longer, 9, Z_DEFAULT_STRATEGY)},
        {"trailer-stored-filler-memory", Trailer(kLargeRoom, text, 0, Z_DEFAULT_STRATEGY, {0x00})},
        {"trailer-dynamic-small-room", Trailer(kOneByteRoom, longer, 6, Z_DEFAULT_STRATEGY)},
        {"pkzip-dynamic-memory", Pkzip(kPkzip | kLargeRoom, "SETUP.INS", longer, 9, Z_DEFAULT_STRATEGY)},
        {"pkzip-fixed-file-noname", Pkzip(kPkzip | kFile, "", "abcabcabcabc", 9, Z_FIXED)},
        {"pkzip-stored-file", Pkzip(kPkzip | kFile | kPrompt, "x", text, 0, Z_DEFAULT_STRATEGY)},
    };
    for (const auto& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // Opening, writing every byte and closing must all succeed; the first failure is reported
        // through perror and ends the run with 1, keeping the seeds already written.
        if (!f || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
