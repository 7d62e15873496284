// Throughput of ExtractItem beside zlib's and libdeflate's decoders on one raw Deflate stream
// (zlib level 9) of a deterministic corpus with text-like and binary-like parts. Each figure is
// the best of a few runs, in MB/s (10^6 bytes) of unpacked output, CRC-32 included.
// ExtractItem reads its item from a file (in the page cache), as it does in the launcher; the
// other two decode from memory. The last line is the ratio of ExtractItem's figure to theirs.
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extract/context.h"
#include "extract/decoder_state.h"
#include "extract/extract.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 24 segments of 1 MiB each, 25165824 bytes in all: AppendText and AppendBinary each append
// exactly one segment.
constexpr size_t kCorpusSize = 24u << 20;
constexpr size_t kSegment = 1u << 20;
// Each decoder runs this many times and keeps its fastest time.
constexpr int kRepetitions = 5;

// Appends exactly size bytes of word-like lines: words go in until the end is passed, then the
// last word is cut.
void AppendText(Bytes& out, std::mt19937& rng, size_t size) {
    static const char* const words[] = {
        "installation", "the", "file", "directory", "program", "Windows", "setup", "will", "be",
        "copied", "to", "your", "computer", "please", "wait", "while", "and", "of", "a", "is",
        "registry", "component", "version", "license", "agreement", "read", "carefully", "before",
        "continuing", "disk", "space", "required", "available", "shortcut", "folder", "system"};
    const size_t end = out.size() + size;
    size_t column = 0;
    while (out.size() < end) {
        std::string w = words[rng() % (sizeof words / sizeof *words)];
        // About one word in 13 becomes a number from 0 to 99999, and about one in 17 starts with a
        // capital.
        if (rng() % 13 == 0) w = std::to_string(rng() % 100000);
        if (rng() % 17 == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        out.insert(out.end(), w.begin(), w.end());
        // The column counts each word plus its separator; once past 70, the line ends with CR LF
        // and the column restarts.
        column += w.size() + 1;
        if (column > 70) {
            out.push_back('\r');
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(rng() % 11 == 0 ? ',' : ' ');
        }
    }
    out.resize(end);
}

// Code-like instruction bytes, tables of growing addresses, resources with repeats, and noise.
void AppendBinary(Bytes& out, std::mt19937& rng, size_t size) {
    // The fixed run of bytes repeats unchanged in every case-0 piece, so the compressor finds long
    // matches there.
    static const uint8_t prologue[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x20, 0x53, 0x56, 0x57, 0x8B, 0x45, 0x08};
    const size_t end = out.size() + size;
    // Local to the call, so every binary segment's address table starts again from the same value.
    uint32_t address = 0x00401000;
    while (out.size() < end) {
        // Each piece is one of five kinds: 36 bytes, 128 bytes of addresses, 16 to 215 bytes of
        // one repeated value (0xFF about one time in 4, else 0), 48 random bytes, or 64 patterned
        // bytes.
        switch (rng() % 5) {
        case 0:
            out.insert(out.end(), prologue, prologue + sizeof prologue);
            // Bytes fall in three ranges by position: 0..63, 64..127, then 128..191.
            for (int i = 0; i < 24; ++i) out.push_back(static_cast<uint8_t>(rng() % 64 + (i % 3) * 0x40));
            break;
        case 1:
            for (int i = 0; i < 32; ++i) {
                // Addresses grow by 4 to 51 per entry and are stored low byte first.
                address += 4 + rng() % 48;
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(address >> (8 * b)));
            }
            break;
        case 2:
            out.insert(out.end(), 16 + rng() % 200, static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : 0));
            break;
        case 3:
            for (int i = 0; i < 48; ++i) out.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>((i * 37 + address) & 0xFF));
        }
    }
    out.resize(end);
}

Bytes MakeCorpus() {
    // A fixed seed for std::mt19937, whose output the standard defines, so each run builds the
    // same corpus.
    std::mt19937 rng(20240601);
    Bytes corpus;
    corpus.reserve(kCorpusSize);
    // The pattern is text, text, binary, repeated: 16 text segments and 8 binary ones.
    for (size_t i = 0; corpus.size() < kCorpusSize; ++i) {
        if (i % 3 == 2)
            AppendBinary(corpus, rng, kSegment);
        else
            AppendText(corpus, rng, kSegment);
    }
    return corpus;
}

Bytes CompressRaw(const Bytes& input) {
    z_stream z{};
    // Negative window bits give raw Deflate with no zlib header or trailer, as the item holds.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound is large enough for the whole stream in one Z_FINISH call.
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Anything but Z_STREAM_END leaves the result empty, which main reports as a failed
    // compression.
    out.resize(rc == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of the repetitions; a run whose output is wrong ends the benchmark.
double BestMBps(const char* name, size_t outputSize, const std::function<void()>& run,
                const std::function<bool()>& check) {
    // Starts huge so that the first run's time always replaces it.
    double best = 1e30;
    for (int i = 0; i < kRepetitions; ++i) {
        // The check runs outside the timed call, so checking is never counted in the figure.
        best = std::min(best, Seconds(run));
        if (!check()) {
            std::fprintf(stderr, "%s: wrong output\n", name);
            std::exit(1);
        }
    }
    // Example: 25165824 bytes in 0.1 s give 251.7 MB/s.
    return static_cast<double>(outputSize) / best / 1e6;
}

}  // namespace

int main() {
    const Bytes corpus = MakeCorpus();
    // The reference CRC that each decoder's output is checked against.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, corpus.data(), static_cast<uInt>(corpus.size())));
    const Bytes stream = CompressRaw(corpus);
    if (stream.empty()) {
        std::fprintf(stderr, "compression failed\n");
        return 1;
    }
    std::printf("corpus: %zu bytes (text-like and binary-like), raw Deflate at zlib level 9: %zu bytes\n",
                corpus.size(), stream.size());

    // The trailer-form item: the stream, then its CRC-32, little-endian.
    Bytes item = stream;
    // Byte i takes bits 8i to 8i+7 of the CRC, so the lowest byte comes first.
    for (int i = 0; i < 4; ++i) item.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    char path[] = "/tmp/extractbenchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    // Unlinked at once: the file stays reachable only through fd and is gone once fd closes.
    unlink(path);
    if (write(fd, item.data(), item.size()) != static_cast<ssize_t>(item.size())) {
        std::perror("write");
        return 1;
    }
    // InflateInit comes before any ExtractItem call; InflateFree follows the last one.
    if (!InflateInit()) {
        std::fprintf(stderr, "InflateInit failed\n");
        return 1;
    }

    // One byte more than the corpus, so a decoder that yields too much shows it as a wrong size
    // instead of stopping exactly at the end.
    Bytes out(corpus.size() + 1);
    auto same = [&](size_t got) { return got == corpus.size() && std::memcmp(out.data(), corpus.data(), got) == 0; };

    int32_t result = 0;
    const double extract = BestMBps(
        "ExtractItem", corpus.size(),
        [&] {
            // Every run reads the item from its start and begins with the error and abort fields
            // clear, since FlushWindow sets both on a short write.
            lseek(fd, 0, SEEK_SET);
            stubContext.errorCode = 0;
            stubContext.abortFlag = 0;
            stubContext.memorySink = out.data();
            // FlushWindow copies each window into memorySink, advances it and stops at this limit.
            memorySinkLimit = out.data() + out.size();
            // The stored size counts the four CRC bytes as well as the stream.
            result = ExtractItem(fd, 0, static_cast<int32_t>(item.size()), nullptr);
        },
        [&] {
            // The count of bytes unpacked is how far FlushWindow moved the sink.
            const size_t got = static_cast<size_t>(stubContext.memorySink - out.data());
            stubContext.memorySink = nullptr;
            return result == 0 && stubContext.errorCode == 0 && same(got);
        });

    uint32_t zlibCrc = 0;
    size_t zlibOut = 0;
    const double zlibMBps = BestMBps(
        "zlib", corpus.size(),
        [&] {
            // A fresh stream each run, so zlib's setup cost is part of its time, as InflateInit's
            // is not for ExtractItem.
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = const_cast<Bytef*>(stream.data());
            z.avail_in = static_cast<uInt>(stream.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // A single call with room for the whole output; its result is not read, since the CRC
            // and the comparison decide.
            inflate(&z, Z_FINISH);
            zlibOut = z.total_out;
            inflateEnd(&z);
            // The CRC is taken inside the timed call, so all three figures include it.
            zlibCrc = static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(zlibOut)));
        },
        [&] { return zlibCrc == crc && same(zlibOut); });

    // Allocated once, outside the timed runs, and reused by each.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    uint32_t deflateCrc = 0;
    size_t deflateOut = 0;
    enum libdeflate_result deflateResult = LIBDEFLATE_SUCCESS;
    const double libdeflateMBps = BestMBps(
        "libdeflate", corpus.size(),
        [&] {
            // Passing the actual-size pointer lets libdeflate report output shorter than the
            // buffer instead of failing for it.
            deflateResult = libdeflate_deflate_decompress(decompressor, stream.data(), stream.size(), out.data(),
                                                          out.size(), &deflateOut);
            deflateCrc = libdeflate_crc32(0, out.data(), deflateOut);
        },
        [&] { return deflateResult == LIBDEFLATE_SUCCESS && deflateCrc == crc && same(deflateOut); });
    libdeflate_free_decompressor(decompressor);
    InflateFree();
    close(fd);

    std::printf("best of %d runs, MB/s of unpacked output (10^6 bytes), CRC-32 included:\n", kRepetitions);
    std::printf("  ExtractItem (file input, memory sink)  %8.1f\n", extract);
    std::printf("  zlib inflate + crc32                   %8.1f\n", zlibMBps);
    std::printf("  libdeflate decompress + crc32          %8.1f\n", libdeflateMBps);
    // A ratio above 1 means ExtractItem was faster: 300 against 250 gives 1.20.
    std::printf("ratio extract/zlib %.2f extract/libdeflate %.2f\n", extract / zlibMBps, extract / libdeflateMBps);
    return 0;
}
