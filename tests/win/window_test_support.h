// Helpers for the tests of the launcher's windows: a fresh record, the window class, import
// slot patches that observe the launcher's system calls, packed bitmaps in guarded memory,
// and windows that stay above everything else while their pixels are read back.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/launcher.h"

namespace wintest {

// The launcher's window class, as its engine and the tests know it.
constexpr const char* kClassName = "QXRVInstall";

inline void ResetRecord() {
    stubContext = StubContext{};
    backgroundWindow = nullptr;
}

inline HINSTANCE Module() { return GetModuleHandleA(nullptr); }

inline void EnsureStubClass() {
    WNDCLASSA existing;
    if (!GetClassInfoA(Module(), kClassName, &existing)) {
        ASSERT_NE(RegisterStubClass(Module()), 0u);
    }
}

// Removes what the procedure posted (WM_DESTROY posts a quit message) and dispatches the rest.
inline void DrainMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT) DispatchMessageA(&msg);
    }
}

// The import slot of dll!function in this program's own import table: the launcher's code is
// linked in statically and calls the system through these slots.
inline void** FindImportSlot(const char* dll, const char* function) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    for (; descriptor->Name; ++descriptor) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + descriptor->Name), dll) != 0) continue;
        DWORD lookup = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk
                                                      : descriptor->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + lookup);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

// Points an import slot at a replacement for the object's lifetime.
class ImportPatch {
public:
    ImportPatch(const char* dll, const char* function, void* replacement)
        : slot_(FindImportSlot(dll, function)) {
        EXPECT_NE(slot_, nullptr) << dll << "!" << function << " is not imported";
        if (slot_) {
            original_ = *slot_;
            Write(replacement);
        }
    }
    ~ImportPatch() {
        if (slot_) Write(original_);
    }
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    void* original() const { return original_; }

private:
    void Write(void* value) {
        DWORD old;
        VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof(void*), old, &old);
    }
    void** slot_;
    void* original_ = nullptr;
};

// Bytes placed so that they end exactly where an inaccessible page begins: a read past
// their end faults at once.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
        const size_t page = 4096;
        const size_t pages = (bytes.size() + page - 1) / page + 1;
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
        data_ = base_ + (pages - 1) * page - bytes.size();
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint8_t* base_;
    uint8_t* data_;
};

// A packed device-independent bitmap: header of headerSize bytes, tableEntries colours, pixels.
struct BitmapShape {
    int32_t width;
    int32_t height;
    uint16_t bitCount;
    uint32_t headerSize = 40;
    uint32_t clrUsed = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
};

inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::vector<uint8_t> MakeBitmap(const BitmapShape& shape, const std::vector<COLORREF>& table,
                                       const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> v(shape.headerSize + 4 * table.size());
    Put32(v, 0, shape.headerSize);
    Put32(v, 4, static_cast<uint32_t>(shape.width));
    Put32(v, 8, static_cast<uint32_t>(shape.height));
    v[12] = 1;
    v[14] = static_cast<uint8_t>(shape.bitCount);
    v[15] = static_cast<uint8_t>(shape.bitCount >> 8);
    Put32(v, 16, shape.compression);
    Put32(v, 20, shape.sizeImage);
    Put32(v, 32, shape.clrUsed);
    for (size_t i = 0; i < table.size(); ++i) {
        size_t at = shape.headerSize + 4 * i;
        v[at] = GetBValue(table[i]);
        v[at + 1] = GetGValue(table[i]);
        v[at + 2] = GetRValue(table[i]);
    }
    v.insert(v.end(), pixels.begin(), pixels.end());
    return v;
}

// Makes the bytes the splash bitmap, with a block that ends where they end.
inline void UseSplashBitmap(const GuardedBytes& bytes, size_t size) {
    stubContext.splashBitmap = bytes.data();
    stubContext.sizes[15] = static_cast<int32_t>(size) - 1;
}

// A window of the launcher's class at a fixed place, above all others, painted once.
inline HWND ShowClassWindow(int x, int y, int width, int height) {
    HWND window = CreateWindowExA(WS_EX_TOPMOST, kClassName, "test", WS_POPUP, x, y, width,
                                  height, nullptr, nullptr, Module(), nullptr);
    EXPECT_NE(window, nullptr);
    return window;
}

inline void ShowAndPaint(HWND window) {
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
}

inline COLORREF PixelAt(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
}

inline void DestroyAndDrain(HWND window) {
    if (window && IsWindow(window)) DestroyWindow(window);
    DrainMessages();
}

}  // namespace wintest
