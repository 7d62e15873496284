// The icon group and the version block, read back from this program, which links the same
// resource object as the launcher.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The group resource (type 14, RT_GROUP_ICON) must be 20 bytes: a 6-byte directory header plus one
// 14-byte entry, with the image count at offset 4.
TEST(ResourcesTest, IconGroup108HoldsOne32x32SixteenColourImage) {
    HMODULE self = GetModuleHandleA(nullptr);
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    HRSRC group = FindResourceExA(self, MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(108), english);
    ASSERT_NE(group, nullptr);
    auto* directory = static_cast<BYTE*>(LockResource(LoadResource(self, group)));
    ASSERT_EQ(SizeofResource(self, group), 20u);
    EXPECT_EQ(*reinterpret_cast<WORD*>(directory + 4), 1);  // one image
    // LookupIconIdFromDirectoryEx picks the entry for a 32x32 icon and returns its image ID, 1,
    // which the RT_ICON (type 3) lookup below uses.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(directory, TRUE, 32, 32, 0), 1);

    HRSRC image = FindResourceExA(self, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(1), english);
    ASSERT_NE(image, nullptr);
    // 744 bytes: a 40-byte header, 16 colour entries of 4 bytes, 32 rows of 16 bytes at 4 bits per
    // pixel and 32 mask rows of 4 bytes, so 40 + 64 + 512 + 128.
    ASSERT_EQ(SizeofResource(self, image), 744u);
    auto* header = static_cast<BITMAPINFOHEADER*>(LockResource(LoadResource(self, image)));
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biWidth, 32);
    EXPECT_EQ(header->biHeight, 64);  // image and mask
    EXPECT_EQ(header->biBitCount, 4);

    HICON icon = LoadIconA(self, MAKEINTRESOURCEA(108));
    ASSERT_NE(icon, nullptr);
    ICONINFO info;
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour;
    ASSERT_TRUE(GetObjectA(info.hbmColor, sizeof colour, &colour));
    EXPECT_EQ(colour.bmWidth, 32);
    EXPECT_EQ(colour.bmHeight, 32);
    // GetIconInfo creates both bitmaps for the caller, which must delete them.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST(ResourcesTest, VersionBlockNamesThisProgram) {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query returns the fixed part, whose signature is checked before its file type is
    // trusted as read.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    for (const char* name : {"CompanyName", "ProductName", "FileDescription", "FileVersion"}) {
        char* value = nullptr;
        // Each string is looked up in the US English, code page 1252 table; a block filed under
        // another language or code page fails here.
        std::string query = std::string("\\StringFileInfo\\040904E4\\") + name;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                   &length))
            << name;
        EXPECT_GT(length, 1u) << name;
    }
}

}  // namespace
