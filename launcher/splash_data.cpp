#include "launcher/splash_data.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher.h"

namespace {

uint32_t Read32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// BITMAPINFOHEADER and its successors (V2, V3, V4, V5). GDI takes anything else either as a
// BITMAPCOREHEADER (12 bytes, different field widths) or refuses it.
bool IsInfoHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

}  // namespace

uint32_t SplashBlockSize() {
    int32_t unpacked = stubContext.sizes[15];
    return unpacked >= 1 ? static_cast<uint32_t>(unpacked) + 1 : 0;
}

bool ReadSplashHeader(const uint8_t* bitmap, uint32_t blockSize, SplashHeader* header) {
    if (bitmap == nullptr || blockSize < kBitmapHeaderSize) return false;
    header->size = Read32(bitmap);
    header->width = static_cast<int32_t>(Read32(bitmap + 4));
    header->height = static_cast<int32_t>(Read32(bitmap + 8));
    header->bitCount = Read16(bitmap + 14);
    header->compression = Read32(bitmap + 16);
    header->sizeImage = Read32(bitmap + 20);
    header->clrUsed = Read32(bitmap + 32);
    return true;
}

uint32_t SplashColourCount(const SplashHeader& header) {
    uint32_t count = header.size >= 36 ? (header.clrUsed & 0xFFFF) : 0;
    if (count == 0 && header.bitCount <= 8) count = 1u << header.bitCount;
    return count;
}

uint32_t SplashBitsOffset(const SplashHeader& header, uint32_t blockSize) {
    if (!IsInfoHeaderSize(header.size) || header.size > blockSize) return 0;
    if (header.width <= 0 || header.height == 0) return 0;

    const uint32_t count = SplashColourCount(header);
    // GDI sizes the colour table itself, from biClrUsed capped at 256 when that is set; both
    // its table and the one that places the pixels must lie in the block.
    uint32_t gdiCount = header.clrUsed != 0 ? std::min<uint32_t>(header.clrUsed, 256)
                                            : (header.bitCount <= 8 ? 1u << header.bitCount : 0);
    uint64_t tableEnd = header.size + 4ull * std::max(count, gdiCount);
    const uint64_t bits = header.size + 4ull * count;
    const uint64_t rows = header.height < 0 ? -static_cast<int64_t>(header.height) : header.height;

    uint64_t pixelBytes = 0;
    switch (header.compression) {
    case kBiBitfields:
        if (header.bitCount != 16 && header.bitCount != 32) return 0;
        // A plain 40-byte header is followed by three DWORD masks that GDI reads.
        if (header.size == kBitmapHeaderSize) tableEnd = std::max<uint64_t>(tableEnd, 52);
        [[fallthrough]];
    case kBiRgb: {
        const uint16_t b = header.bitCount;
        if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return 0;
        // Rows are padded to 4 bytes.
        const uint64_t stride = (static_cast<uint64_t>(header.width) * b + 31) / 32 * 4;
        if (stride > blockSize) return 0;  // keeps stride * rows far from overflow
        pixelBytes = stride * rows;
        break;
    }
    case kBiRle8:
    case kBiRle4:
        // Run-length data has no row arithmetic; GDI reads biSizeImage bytes of it.
        if (header.bitCount != (header.compression == kBiRle8 ? 8 : 4)) return 0;
        if (header.sizeImage == 0) return 0;
        pixelBytes = header.sizeImage;
        break;
    default:  // JPEG, PNG and unknown forms: GDI would read an unchecked amount
        return 0;
    }
    if (tableEnd > blockSize || bits + pixelBytes > blockSize) return 0;
    return static_cast<uint32_t>(bits);
}

int CopySplashText(int index, char* out) {
    out[0] = '\0';
    const char* texts = stubContext.texts;
    if (texts == nullptr) return 0;
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start += strnlen(texts + start, kPathBufferSize - start) + 1;
        if (start >= static_cast<size_t>(kPathBufferSize)) return 0;
    }
    size_t length = strnlen(texts + start, kPathBufferSize - start);
    length = std::min<size_t>(length, kPathBufferSize - 1);
    std::memcpy(out, texts + start, length);
    out[length] = '\0';
    return static_cast<int>(length);
}
