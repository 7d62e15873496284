// Bounded reads of the splash bitmap and of the header's text block, shared by the window
// set-up and the window procedure. Windows only.
#pragma once

#include <cstdint>

// The fields of a packed bitmap's BITMAPINFOHEADER that the launcher uses.
struct SplashHeader {
    uint32_t size;        // biSize
    int32_t width;        // biWidth
    int32_t height;       // biHeight
    uint16_t bitCount;    // biBitCount
    uint32_t compression; // biCompression
    uint32_t sizeImage;   // biSizeImage
    uint32_t clrUsed;     // biClrUsed
};

constexpr uint32_t kBitmapHeaderSize = 40;

// Bytes of the splash bitmap's memory block: the unpacked size from the header plus the one
// byte the start-up adds; 0 when the header announces no splash item.
uint32_t SplashBlockSize();

// Reads the 40-byte header at the start of a block of blockSize bytes; false when the block
// is too short to hold it.
bool ReadSplashHeader(const uint8_t* bitmap, uint32_t blockSize, SplashHeader* header);

// The colour-table length that locates the pixel bits: biClrUsed (low 16 bits) when set,
// else 1 << biBitCount up to 8 bits per pixel, else 0.
uint32_t SplashColourCount(const SplashHeader& header);

// Offset of the pixel bits when header, colour table and pixels all lie inside the block and
// the header is one that StretchDIBits reads as BITMAPINFOHEADER; 0 when the bitmap must not
// be drawn.
uint32_t SplashBitsOffset(const SplashHeader& header, uint32_t blockSize);

// Copies text `index` (0 face name, 1 title, 2 message) of the header's 256-byte text buffer
// into out (256 bytes), NUL-terminated; a text that would start past the buffer is empty.
// Returns its length.
int CopySplashText(int index, char* out);
