// The thin layer under extract/: the handle types of the context record and the few
// file and memory calls the decoder makes. On Windows these are the real 16-bit-compatible
// file calls and movable global memory; on Linux (test builds only) plain POSIX.
#pragma once

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define STUBCALL __stdcall
using WindowHandle = HWND;
using ModuleHandle = HINSTANCE;
using PaletteHandle = HPALETTE;
using DeviceContext = HDC;
using MemHandle = HGLOBAL;
#else
// The host build is 32-bit on purpose: the record's layout is that of a 32-bit process,
// and the engine-facing calling convention only exists there.
#if !defined(__i386__)
#error "the host build must be compiled with -m32"
#endif
#define STUBCALL __attribute__((stdcall))
using WindowHandle = void*;
using ModuleHandle = void*;
using PaletteHandle = void*;
using DeviceContext = void*;
using MemHandle = void*;
#endif

// HFILE of the 16-bit-compatible file calls: signed, negative means no handle.
using FileHandle = int32_t;
constexpr FileHandle kNoFile = -1;

// Origins of PlatformSeek, the values of FILE_BEGIN, FILE_CURRENT and FILE_END.
constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

// _lread: bytes read, 0 at the end of the file, or 0xFFFFFFFF (HFILE_ERROR) on failure.
uint32_t PlatformRead(FileHandle file, void* buffer, uint32_t count);
// _llseek: the new position, or -1 on failure.
int32_t PlatformSeek(FileHandle file, int32_t offset, int origin);

// Movable global memory: allocate (0 on failure), lock (null on failure), unlock, free.
MemHandle PlatformMemAlloc(uint32_t bytes);
void* PlatformMemLock(MemHandle handle);
void PlatformMemUnlock(MemHandle handle);
void PlatformMemFree(MemHandle handle);

#ifndef _WIN32
// Test builds only: how many more allocations PlatformMemAlloc grants before it refuses
// (-1, the default: no limit). Lets tests reach the decoder's out-of-memory paths.
extern int32_t platformAllocBudget;
#endif
