// The launcher's routines, one concern per .cpp file. Windows only.
#pragma once

#include <cstdint>

#include "extract/context.h"

// Buffers of texts and paths hold 255 characters and the NUL.
constexpr int kPathBufferSize = 256;

// --- command line and payload header (entry.cpp) ---
// Parses the program name, the one switch and the 0x7F form; returns the command tail.
char* ParseCommandLine(char* commandLine, ModuleHandle module);
// Opens the payload path into payloadFile; on failure shows the start-up error and returns 0.
int OpenPayloadFile();
// Seeks to the payload and reads the header and its text block into the record.
void ReadPayloadHeader();
// Checks the payload file's length against sizes[13]; on failure shows the message, returns 0.
int CheckFileLength();
// The marker A4 E7 9D 72, then the payload's file offset as stored in the .exe (LE).
extern "C" volatile uint8_t storedPayloadOffset[8];
// The payload path and the header's text block, both kept for the whole run, and the
// payload offset of this run (the stored one plus the number of the 0x7F form).
extern char payloadPathBuffer[kPathBufferSize];
extern char textBuffer[kPathBufferSize];
extern int32_t runPayloadOffset;

// --- temporary file name and start-up errors (startup_error.cpp, temp_name.cpp) ---
void MakeTempName(char* nameBuffer);
void ShowInitError(const char* detail);

// --- window class, window procedure (window_proc.cpp) ---
uint32_t RegisterStubClass(HINSTANCE instance);
void ReadClientSize();
extern "C" LRESULT STUBCALL MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// --- background and splash windows (windows.cpp) ---
int CreateStubWindows(HINSTANCE instance);
void CreateSplashPalette(const uint8_t* bitmap);

// --- start-up road, engine hand-over and exit (main.cpp) ---
extern "C" uint32_t STUBCALL StubFileWrite(FileHandle file, const void* buffer, uint32_t count);
void StubMain();

constexpr const char* kWindowClassName = "QXRVInstall";
constexpr const char* kBoxCaption = "Install";
constexpr uint32_t kSplashTimerId = 8297;
