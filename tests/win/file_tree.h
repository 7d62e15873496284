// Directory helpers for the Windows test programs (unit and end-to-end): what a test needs to
// start from a clean directory whatever a killed earlier run left there.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Names of the entries in dir (with a backslash at the end) that match pattern, such as
// QJZ*.tmp.
inline std::vector<std::string> FilesIn(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string file = found.cFileName;
        if (file != "." && file != "..") names.push_back(file);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// Removes dir and everything below it.
inline void RemoveTree(const std::string& dir) {
    std::string base = dir.back() == '\\' ? dir : dir + "\\";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((base + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string file = found.cFileName;
            if (file == "." || file == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(base + file);
            } else {
                SetFileAttributesA((base + file).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA((base + file).c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(base.c_str());
}
