// Test tool: writes the input files of the end-to-end tests and the sample, so that none of
// them has to be kept in the repository.
//   fixture_maker bitmap OUT WIDTH HEIGHT   a packed 8-bit device-independent bitmap (header,
//                                           256-entry colour table, pixels): the splash item
//   fixture_maker data OUT BYTES SEED       text of pseudo-random words: compressible, yet
//                                           long enough to need many Deflate blocks
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/le_bytes.h"

namespace {

Bytes Bitmap(int width, int height) {
    const int stride = (width + 3) & ~3;  // rows are padded to 4 bytes
    Bytes out;
    Put32(out, 40);  // BITMAPINFOHEADER
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));  // positive: bottom-up rows
    Put16(out, 1);
    Put16(out, 8);
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<uint32_t>(stride * height));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 256);
    Put32(out, 0);
    for (int i = 0; i < 256; ++i) {  // blue, green, red, reserved: from deep blue to amber
        out.push_back(static_cast<uint8_t>(160 - i * 5 / 8));
        out.push_back(static_cast<uint8_t>(40 + i * 5 / 8));
        out.push_back(static_cast<uint8_t>(i));
        out.push_back(0);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            // A diagonal ramp with a frame, so that the picture shows its edges.
            bool frame = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
            out.push_back(x >= width ? 0 : frame ? 255 : static_cast<uint8_t>((x + y) * 255 / (width + height)));
        }
    }
    return out;
}

Bytes Data(size_t bytes, uint32_t seed) {
    static const char* const kWords[] = {"setup",  "archive", "window", "payload", "deflate", "block",
                                         "engine", "splash",  "record", "palette", "install", "driver"};
    Bytes out;
    uint32_t state = seed ? seed : 1;
    while (out.size() < bytes) {
        state = state * 1103515245u + 12345u;
        const char* word = kWords[(state >> 16) % 12];
        std::string piece = std::string(word) + std::to_string((state >> 8) % 1000) + ((state & 15) ? " " : "\n");
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(bytes);
    return out;
}

int Usage() {
    std::fputs("usage: fixture_maker bitmap OUT WIDTH HEIGHT | data OUT BYTES SEED\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Usage();
    const std::string kind = argv[1];
    const long first = std::strtol(argv[3], nullptr, 0), second = std::strtol(argv[4], nullptr, 0);
    Bytes content;
    if (kind == "bitmap" && first > 0 && second > 0 && first <= 4096 && second <= 4096) {
        content = Bitmap(static_cast<int>(first), static_cast<int>(second));
    } else if (kind == "data" && first >= 0) {
        content = Data(static_cast<size_t>(first), static_cast<uint32_t>(second));
    } else {
        return Usage();
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(content.data(), 1, content.size(), out) != content.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "fixture_maker: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
