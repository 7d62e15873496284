// Whole runs of a setup program for the end-to-end tests: started in a directory of its own
// with a temporary directory of its own, watched for its "Install" boxes (each is read and
// answered with OK), waited for with a time limit, and read back afterwards.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/win/file_tree.h"

using Bytes = std::vector<uint8_t>;

struct RunResult {
    bool finished = false;            // false: the time limit ended it
    uint32_t exitCode = 0;
    std::vector<std::string> boxes;   // the texts of its "Install" boxes, in order
    // Each box's owner as "class 'name'", or "" for a box without one.
    std::vector<std::string> boxOwners;
    std::map<std::string, std::string> engine;  // the engine's log, key=value
    std::vector<std::string> hooks;   // the hook library's log lines
    std::string dir;                  // where it ran, with a backslash at the end
    std::string tempDir;              // its TMP and TEMP, with a backslash at the end
};

// Called with each "Install" box of a run, from the watching thread, before it is answered.
using BeforeAnswer = std::function<void(HWND box)>;

// The directory of the setup programs, with a backslash at the end.
std::string CaseDir();
// Runs CaseDir() + exe with the command-line tail `arguments` in runs\<name>\ (emptied first).
RunResult RunSetup(const std::string& name, const std::string& exe, const std::string& arguments,
                   const BeforeAnswer& beforeAnswer = {}, int timeLimitMs = 30000);

Bytes ReadBytes(const std::string& path);
bool FileExists(const std::string& path);
// CRC-32 of ZIP, for comparing with what the engine was handed.
uint32_t Crc32(const void* bytes, size_t count);
// The system's text for an error code, as the start-up error box appends it.
std::string SystemText(uint32_t code);
