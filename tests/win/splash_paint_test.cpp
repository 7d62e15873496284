// The splash window's painting: the bitmap at the top left for every colour-table form, the
// font and the two texts, and bitmaps or text blocks that do not fit their memory.
#include "tests/win/window_test_support.h"

#include <string>

using namespace wintest;

namespace {

// The drawing calls of the splash, as the launcher makes them.
struct FontCall {
    // Only the arguments that vary between calls; the spy requires every other one to be zero.
    int height, weight;
    DWORD charset;
    std::string face;
};
std::vector<FontCall> fontCalls;
// The function the patch replaced, taken from the ImportPatch in SetUp, so the spy can forward and
// a real font is made.
decltype(&CreateFontA) realCreateFont;
HFONT WINAPI CreateFontSpy(int height, int width, int escapement, int orientation, int weight,
                           DWORD italic, DWORD underline, DWORD strikeOut, DWORD charset,
                           DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitch,
                           LPCSTR face) {
    fontCalls.push_back({height, weight, charset, face});
    // An OR is zero only when every operand is zero, so one check covers all three arguments; the
    // next line does the same for the seven flag arguments.
    EXPECT_EQ(width | escapement | orientation, 0);
    EXPECT_EQ(italic | underline | strikeOut | outPrecision | clipPrecision | quality | pitch, 0u);
    return realCreateFont(height, width, escapement, orientation, weight, italic, underline,
                          strikeOut, charset, outPrecision, clipPrecision, quality, pitch, face);
}

struct TextCall {
    int x, y;
    std::string text;
};
std::vector<TextCall> textOutCalls;
decltype(&TextOutA) realTextOut;
BOOL WINAPI TextOutSpy(HDC dc, int x, int y, LPCSTR text, int length) {
    // The text is copied with its given length, since the string handed to TextOutA need not end
    // at a NUL.
    textOutCalls.push_back({x, y, std::string(text, length)});
    return realTextOut(dc, x, y, text, length);
}

struct DrawTextCall {
    std::string text;
    RECT area;
    UINT format;
};
std::vector<DrawTextCall> drawTextCalls;
decltype(&DrawTextA) realDrawText;
int WINAPI DrawTextSpy(HDC dc, LPCSTR text, int length, LPRECT area, UINT format) {
    // A negative length tells DrawTextA the text ends at its NUL, so the copy follows the same
    // rule; otherwise it takes exactly length characters.
    drawTextCalls.push_back({length < 0 ? std::string(text) : std::string(text, length), *area, format});
    return realDrawText(dc, text, length, area, format);
}

struct StretchCall {
    int width, height;
    const void* bits;
    const void* info;
};
std::vector<StretchCall> stretchCalls;
decltype(&StretchDIBits) realStretch;
// Requires a one-to-one copy from the origin: equal source and destination sizes, both corners at
// 0, an RGB colour table and SRCCOPY, so the recorded width and height are the bitmap's own.
int WINAPI StretchSpy(HDC dc, int x, int y, int width, int height, int sx, int sy, int sWidth,
                      int sHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    stretchCalls.push_back({width, height, bits, info});
    EXPECT_EQ(x | y | sx | sy, 0);
    EXPECT_EQ(sWidth, width);
    EXPECT_EQ(sHeight, height);
    EXPECT_EQ(usage, static_cast<UINT>(DIB_RGB_COLORS));
    EXPECT_EQ(rop, static_cast<DWORD>(SRCCOPY));
    return realStretch(dc, x, y, width, height, sx, sy, sWidth, sHeight, bits, info, usage, rop);
}

// A 256-byte text buffer at the end of its page, as the start-up fills it (cleared first).
std::vector<uint8_t> TextBlock(const std::string& block) {
    // The rest of the 256 bytes stays zero, so the NUL after the last text is implicit; "Tahoma"
    // alone gives an empty title and message.
    std::vector<uint8_t> buffer(256, 0);
    std::copy(block.begin(), block.end(), buffer.begin());
    return buffer;
}

class SplashPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRecord();
        EnsureStubClass();
        fontCalls.clear();
        textOutCalls.clear();
        drawTextCalls.clear();
        stretchCalls.clear();
        // Each real pointer is read from its patch right after the patch is made, so every spy can
        // forward to the function it replaces.
        fontPatch_ = std::make_unique<ImportPatch>("gdi32.dll", "CreateFontA", reinterpret_cast<void*>(CreateFontSpy));
        realCreateFont = reinterpret_cast<decltype(&CreateFontA)>(fontPatch_->original());
        textPatch_ = std::make_unique<ImportPatch>("gdi32.dll", "TextOutA", reinterpret_cast<void*>(TextOutSpy));
        realTextOut = reinterpret_cast<decltype(&TextOutA)>(textPatch_->original());
        drawPatch_ = std::make_unique<ImportPatch>("user32.dll", "DrawTextA", reinterpret_cast<void*>(DrawTextSpy));
        realDrawText = reinterpret_cast<decltype(&DrawTextA)>(drawPatch_->original());
        stretchPatch_ = std::make_unique<ImportPatch>("gdi32.dll", "StretchDIBits", reinterpret_cast<void*>(StretchSpy));
        realStretch = reinterpret_cast<decltype(&StretchDIBits)>(stretchPatch_->original());
        // The explicit count 25 keeps both inner NULs and the final one, where the plain literal
        // constructor would stop at the first: 6 + 1 + 5 + 1 + 11 characters plus the terminator.
        texts_ = std::make_unique<GuardedBytes>(TextBlock(std::string("Tahoma\0Title\0The message", 25)));
        stubContext.texts = reinterpret_cast<char*>(texts_->data());
        // Defaults for the tests that set no font size or character set of their own.
        stubContext.fontPoints = 12;
        stubContext.fontCharset = 0;
    }
    void TearDown() override {
        DestroyAndDrain(window_);
        ResetRecord();
    }
    // Paints a splash window of the given size over a window that shows kUnder everywhere,
    // so that what the splash leaves undrawn reads back as kUnder.
    void PaintSplash(int width, int height) {
        window_ = ShowClassWindow(100, 100, width, height);
        stubContext.splashWindow = window_;
        HDC dc = GetDC(window_);
        ShowWindow(window_, SW_SHOWNOACTIVATE);
        RECT all{0, 0, width, height};
        HBRUSH under = CreateSolidBrush(kUnder);
        FillRect(dc, &all, under);
        DeleteObject(under);
        ReleaseDC(window_, dc);
        // FALSE asks for no background erase, so the kUnder fill stays under the splash;
        // UpdateWindow then delivers the paint at once, so the drawing is done when PaintSplash
        // returns.
        InvalidateRect(window_, nullptr, FALSE);
        UpdateWindow(window_);
    }
    static constexpr COLORREF kUnder = RGB(10, 20, 30);
    std::unique_ptr<ImportPatch> fontPatch_, textPatch_, drawPatch_, stretchPatch_;
    std::unique_ptr<GuardedBytes> texts_;
    HWND window_ = nullptr;
};

// A bitmap whose pixel x shows colour (x % 4) of a four-colour pattern on every row.
struct ColourCase {
    const char* name;
    BitmapShape shape;
    // How many colour entries follow the header; entries past the pattern's four are grey, which
    // shows a misplaced pixel pointer.
    size_t tableEntries;
    // The expected distance from the block's start to the pixel pointer passed to StretchDIBits.
    size_t bitsOffset;
};

std::vector<uint8_t> PatternPixels(const BitmapShape& shape, const std::vector<COLORREF>& colours) {
    // Rows are padded to 4 bytes: 16 pixels at 1 bit give (16 + 31) / 32 * 4 = 4 bytes, at 24 bits
    // (384 + 31) / 32 * 4 = 48.
    const int stride = (shape.width * shape.bitCount + 31) / 32 * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * std::abs(shape.height), 0);
    for (int row = 0; row < std::abs(shape.height); ++row) {
        uint8_t* p = pixels.data() + row * stride;
        for (int x = 0; x < shape.width; ++x) {
            int index = x % 4;
            switch (shape.bitCount) {
            // The leftmost pixel is in the top bit and only the low bit of the index fits, so a
            // 1-bit row alternates colours 0 and 1.
            case 1: p[x / 8] |= static_cast<uint8_t>((index & 1) << (7 - x % 8)); break;
            case 4: p[x / 2] |= static_cast<uint8_t>(index << (x % 2 ? 0 : 4)); break;
            case 8: p[x] = static_cast<uint8_t>(index); break;
            // 24-bit pixels hold the colour itself in blue, green, red order, so these rows use no
            // table.
            case 24:
                p[3 * x] = GetBValue(colours[index]);
                p[3 * x + 1] = GetGValue(colours[index]);
                p[3 * x + 2] = GetRValue(colours[index]);
                break;
            }
        }
    }
    return pixels;
}

TEST_F(SplashPaintTest, BitmapIsDrawnAtItsSizeForEveryColourTableForm) {
    const std::vector<COLORREF> colours = {RGB(255, 0, 0), RGB(0, 128, 255), RGB(40, 200, 40),
                                           RGB(250, 250, 0)};
    // Each expected offset is the header size plus 4 bytes per table entry: 40 + 2 * 4 = 48, 40 +
    // 20 * 4 = 120 when biClrUsed is 20, 108 + 256 * 4 = 1132, and 40 + 3 * 4 = 52 for a 24-bit
    // bitmap that still names three entries.
    const ColourCase cases[] = {
        {"1 bit, 2 colours", {16, 6, 1}, 2, 48},
        {"4 bits, 16 colours", {16, 6, 4}, 16, 104},
        {"8 bits, biClrUsed 20", {16, 6, 8, 40, 20}, 20, 120},
        {"8 bits, 108-byte header", {16, 6, 8, 108}, 256, 1132},
        {"8 bits, top-down rows", {16, -6, 8}, 256, 1064},
        {"24 bits, no colour table", {16, 6, 24}, 0, 40},
        {"24 bits, biClrUsed 3", {16, 6, 24, 40, 3}, 3, 52},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Table entries beyond the pattern's four are grey, so a wrong offset shows.
        std::vector<COLORREF> table(c.tableEntries, RGB(128, 128, 128));
        for (size_t i = 0; i < table.size() && i < colours.size(); ++i) table[i] = colours[i];
        auto bytes = MakeBitmap(c.shape, table, PatternPixels(c.shape, colours));
        GuardedBytes bitmap(bytes);
        UseSplashBitmap(bitmap, bytes.size());
        // Cleared per case so that the single call checked below is this case's own.
        stretchCalls.clear();
        PaintSplash(16, 6);

        ASSERT_EQ(stretchCalls.size(), 1u);
        EXPECT_EQ(stretchCalls[0].width, 16);
        // The height is passed on with its sign, so the top-down case expects -6.
        EXPECT_EQ(stretchCalls[0].height, c.shape.height);
        EXPECT_EQ(stretchCalls[0].info, bitmap.data());
        EXPECT_EQ(static_cast<const uint8_t*>(stretchCalls[0].bits) - bitmap.data(),
                  static_cast<ptrdiff_t>(c.bitsOffset));
        // A 1-bit bitmap can show only colours 0 and 1, so the expected colour index x % 4 is
        // reduced once more by 2.
        const int patternColours = c.shape.bitCount == 1 ? 2 : 4;
        // A negative height is passed on as it stands, which draws upward from row 0.
        for (int x = 8; x < 16 && c.shape.height > 0; ++x) {  // right of the title
            EXPECT_EQ(PixelAt(window_, x, 0), colours[x % 4 % patternColours]) << "x " << x;
            EXPECT_EQ(PixelAt(window_, x, 2), colours[x % 4 % patternColours]) << "x " << x;
        }
        DestroyAndDrain(window_);
        window_ = nullptr;
    }
}

TEST_F(SplashPaintTest, FontAndTextsAreDrawnUnlessTheHeaderSaysNo) {
    BitmapShape shape{300, 110, 24};
    // 300 pixels at 3 bytes make 900-byte rows with no padding, so 900 * 110 zero bytes give an
    // all-black bitmap.
    auto bytes = MakeBitmap(shape, {}, std::vector<uint8_t>(900 * 110, 0));  // black
    GuardedBytes bitmap(bytes);
    UseSplashBitmap(bitmap, bytes.size());
    stubContext.fontPoints = 15;
    stubContext.fontCharset = 238;
    PaintSplash(300, 110);

    HDC screen = GetDC(nullptr);
    // A size in points becomes a negative pixel height: 15 points at 96 dots per inch gives
    // -MulDiv(15, 96, 72) = -20.
    const int expectedHeight = -MulDiv(15, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(fontCalls.size(), 1u);
    EXPECT_EQ(fontCalls[0].height, expectedHeight);
    // The font is bold, at the header's character set, and its face is the first text in the
    // block.
    EXPECT_EQ(fontCalls[0].weight, FW_BOLD);
    EXPECT_EQ(fontCalls[0].charset, 238u);
    EXPECT_EQ(fontCalls[0].face, "Tahoma");
    ASSERT_EQ(textOutCalls.size(), 1u);
    // The title is drawn at (8, 6); the message rectangle keeps 8 pixels on each side of the
    // 300-pixel width and here runs from 55, half of the 110 height, down to the bottom.
    EXPECT_EQ(textOutCalls[0].x, 8);
    EXPECT_EQ(textOutCalls[0].y, 6);
    EXPECT_EQ(textOutCalls[0].text, "Title");
    ASSERT_EQ(drawTextCalls.size(), 1u);
    EXPECT_EQ(drawTextCalls[0].text, "The message");
    EXPECT_EQ(drawTextCalls[0].area.left, 8);
    EXPECT_EQ(drawTextCalls[0].area.top, 55);
    EXPECT_EQ(drawTextCalls[0].area.right, 292);
    EXPECT_EQ(drawTextCalls[0].area.bottom, 110);
    EXPECT_EQ(drawTextCalls[0].format, static_cast<UINT>(DT_CENTER | DT_WORDBREAK));

    // White text on the black bitmap: some in the title's corner, some in the lower half.
    auto whiteIn = [&](int left, int top, int right, int bottom) {
        int white = 0;
        HDC dc = GetDC(window_);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) white += GetPixel(dc, x, y) == RGB(255, 255, 255);
        ReleaseDC(window_, dc);
        return white;
    };
    EXPECT_GT(whiteIn(8, 6, 80, 30), 0);
    EXPECT_GT(whiteIn(8, 55, 292, 90), 0);
    // The band between title and message must hold no white, so neither text reaches into it.
    EXPECT_EQ(whiteIn(0, 32, 300, 54), 0);
    DestroyAndDrain(window_);

    // Header flag byte 3 bit 7: the bitmap alone, though the font is still made.
    fontCalls.clear();
    textOutCalls.clear();
    drawTextCalls.clear();
    stretchCalls.clear();
    // Set only before this second paint, which must then draw the bitmap and skip both texts.
    stubContext.headerFlags[3] = 0x80;
    PaintSplash(300, 110);
    EXPECT_EQ(fontCalls.size(), 1u);
    EXPECT_EQ(stretchCalls.size(), 1u);
    EXPECT_TRUE(textOutCalls.empty());
    EXPECT_TRUE(drawTextCalls.empty());
    // With the flag set no pixel is white, and the bitmap's black still covers the lower half
    // where the message was drawn before.
    EXPECT_EQ(whiteIn(0, 0, 300, 110), 0);
    EXPECT_EQ(PixelAt(window_, 150, 80), RGB(0, 0, 0));
}

// SetUp gives no bitmap, so neither the font nor any text is made and the window keeps the kUnder
// fill.
TEST_F(SplashPaintTest, NoBitmapMeansNoDrawing) {
    PaintSplash(40, 20);
    EXPECT_TRUE(fontCalls.empty());
    EXPECT_TRUE(stretchCalls.empty());
    EXPECT_TRUE(textOutCalls.empty());
    EXPECT_EQ(PixelAt(window_, 20, 10), kUnder);
}

// Bitmaps that do not fit their block, or that GDI would not read as BITMAPINFOHEADER: the
// bitmap is left out and the texts are still drawn. The block ends at an inaccessible page.
struct DamagedCase {
    const char* name;
    BitmapShape shape;
    size_t tableEntries;
    size_t pixelBytes;
    int cut;  // bytes taken off the end of the block
    uint32_t biSize = 0;  // written over the header's own when set
};

TEST_F(SplashPaintTest, BitmapsOutsideTheirBlockAreNotDrawn) {
    // Empty title and message, so that only the bitmap could change the pixels.
    GuardedBytes faceOnly(TextBlock("Tahoma"));
    // Even with empty texts each case below expects one TextOutA and one DrawTextA call, so a
    // damaged bitmap must not stop the texts.
    stubContext.texts = reinterpret_cast<char*>(faceOnly.data());
    // Worked sizes: 16 pixels at 8 bits make 16-byte rows, 64 bytes for 4 rows, so a cut of 1 or a
    // block of 63 leaves the last row short; 5 pixels at 24 bits need 15 bytes padded to 16, 64 in
    // all against the 60 given; 0x7FFFFFFF * 32 does not fit in 32 bits.
    const DamagedCase cases[] = {
        {"last pixel row cut by one byte", {16, 4, 8}, 256, 64, 1},
        {"colour table cut", {16, 4, 8}, 100, 0, 0},
        {"biClrUsed beyond the block", {16, 4, 8, 40, 0xFFFF}, 256, 64, 0},
        {"24-bit rows padded to 4 bytes", {5, 4, 24}, 0, 60, 0},
        {"top-down rows cut", {16, -4, 8}, 256, 63, 0},
        {"width times bit count overflowing", {0x7FFFFFFF, 1, 32}, 0, 64, 0},
        {"height of INT_MIN", {4, INT32_MIN, 8}, 256, 64, 0},
        {"zero width", {0, 4, 8}, 256, 64, 0},
        {"zero height", {4, 0, 8}, 256, 64, 0},
        {"core header", {16, 4, 8, 12}, 256, 64, 0},
        {"header size not of the family", {16, 4, 8, 64}, 256, 64, 0},
        {"header size past the block", {16, 4, 8}, 256, 64, 0, 0x7FFFFFFF},
        {"bit count 3", {16, 4, 3}, 8, 64, 0},
        {"bit count 0", {16, 4, 0}, 1, 64, 0},
        {"run lengths longer than the block", {16, 4, 8, 40, 0, 1, 65}, 256, 64, 0},
        {"run lengths with no size", {16, 4, 8, 40, 0, 1, 0}, 256, 64, 0},
        {"run lengths of the wrong bit count", {16, 4, 4, 40, 0, 1, 16}, 16, 64, 0},
        {"bit fields masks past the block", {1, 1, 16, 40, 0, 3}, 0, 4, 0},
        {"JPEG data", {16, 4, 24, 40, 0, 4, 10}, 0, 64, 0},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = MakeBitmap(c.shape, std::vector<COLORREF>(c.tableEntries, RGB(1, 1, 1)),
                                std::vector<uint8_t>(c.pixelBytes, 0));
        // Shortens the block after MakeBitmap has laid it out, so the header still describes the
        // full size.
        bytes.resize(bytes.size() - c.cut);
        // Replaces the header size field at byte 0 after the layout, so the table and pixels still
        // sit behind a 40-byte header.
        if (c.biSize) Put32(bytes, 0, c.biSize);
        GuardedBytes bitmap(bytes);
        UseSplashBitmap(bitmap, bytes.size());
        stretchCalls.clear();
        textOutCalls.clear();
        drawTextCalls.clear();
        PaintSplash(16, 4);
        EXPECT_TRUE(stretchCalls.empty());
        // The bottom-right pixel keeping kUnder shows that no bitmap reached the window by any
        // path.
        EXPECT_EQ(PixelAt(window_, 15, 3), kUnder);
        EXPECT_EQ(textOutCalls.size(), 1u);
        EXPECT_EQ(drawTextCalls.size(), 1u);
        DestroyAndDrain(window_);
        window_ = nullptr;
    }
}

TEST_F(SplashPaintTest, BitmapsThatJustFitAreDrawn) {
    // The run-length pixels encode two rows of four index-1 pixels: 4 1 is a run, 0 0 ends a line
    // and 0 1 ends the bitmap, 8 bytes in all.
    struct Case {
        const char* name;
        BitmapShape shape;
        size_t tableEntries;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"8 bits, exact rows", {4, 2, 8}, 256, std::vector<uint8_t>(8, 1)},
        {"run lengths within the block", {4, 2, 8, 40, 0, 1, 8}, 256, {4, 1, 0, 0, 4, 1, 0, 1}},
        {"bit fields with masks after the header", {2, 2, 16, 40, 0, 3}, 0,
         // The three masks, which the pixels overlap.
         {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<COLORREF> table(c.tableEntries, RGB(0, 0, 0));
        // Index 1 is green, so the 8-bit cases, whose pixels are all index 1, read green at (3,
        // 1); the bit-field case is not read back.
        if (!table.empty()) table[1] = RGB(0, 255, 0);
        auto bytes = MakeBitmap(c.shape, table, c.pixels);
        GuardedBytes bitmap(bytes);
        UseSplashBitmap(bitmap, bytes.size());
        stretchCalls.clear();
        PaintSplash(4, 2);
        EXPECT_EQ(stretchCalls.size(), 1u);
        if (c.shape.bitCount == 8) {
            EXPECT_EQ(PixelAt(window_, 3, 1), RGB(0, 255, 0));
        }
        DestroyAndDrain(window_);
        window_ = nullptr;
    }
}

// A 39-byte block is one byte short of a 40-byte header; unlike a damaged bitmap, this also leaves
// out the font and both texts.
TEST_F(SplashPaintTest, BlockShorterThanTheHeaderDrawsNothing) {
    auto bytes = MakeBitmap({16, 4, 24}, {}, {});
    bytes.resize(39);
    GuardedBytes bitmap(bytes);
    UseSplashBitmap(bitmap, bytes.size());
    PaintSplash(16, 4);
    EXPECT_TRUE(fontCalls.empty());
    EXPECT_TRUE(stretchCalls.empty());
    EXPECT_TRUE(textOutCalls.empty());
}

TEST_F(SplashPaintTest, TextsStayInsideTheirBuffer) {
    auto bytes = MakeBitmap({4, 2, 24}, {}, std::vector<uint8_t>(16, 0));
    GuardedBytes bitmap(bytes);
    UseSplashBitmap(bitmap, bytes.size());
    // 254 letters put the NUL at byte 254, so the title starts at the last byte and reads empty;
    // 255 letters put the NUL at byte 255, leaving no byte for a title.
    const std::string face254(254, 'F');
    const std::string face255(255, 'F');
    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        std::string face, title, message;
    } cases[] = {
        {"empty block", TextBlock(""), "", "", ""},
        {"face only", TextBlock("Tahoma"), "Tahoma", "", ""},
        {"face and title", TextBlock(std::string("Tahoma\0Title", 12)), "Tahoma", "Title", ""},
        {"title starts at the last byte", TextBlock(face254), face254.substr(0, 31), "", ""},
        {"face fills the buffer", TextBlock(face255), face255.substr(0, 31), "", ""},
        {"message runs to the end", TextBlock(std::string("a\0b\0", 4) + std::string(251, 'm')),
         "a", "b", std::string(251, 'm')},
        {"no NUL at all", std::vector<uint8_t>(256, 'x'), std::string(31, 'x'), "", ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBytes texts(c.buffer);
        stubContext.texts = reinterpret_cast<char*>(texts.data());
        fontCalls.clear();
        textOutCalls.clear();
        drawTextCalls.clear();
        PaintSplash(4, 2);
        ASSERT_EQ(fontCalls.size(), 1u);
        // GDI keeps 31 characters of a face name.
        EXPECT_EQ(fontCalls[0].face.substr(0, 31), c.face);
        ASSERT_EQ(textOutCalls.size(), 1u);
        EXPECT_EQ(textOutCalls[0].text, c.title);
        ASSERT_EQ(drawTextCalls.size(), 1u);
        // In the "message runs to the end" case, the 251 letters after "a\0b\0" end at byte 254,
        // and TextBlock leaves byte 255 zero: 4 + 251 = 255.
        EXPECT_EQ(drawTextCalls[0].text, c.message);
        DestroyAndDrain(window_);
        window_ = nullptr;
    }
}

}  // namespace
