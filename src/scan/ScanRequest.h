#pragma once
// The "scan" request, read once into typed values. Main thread.
#include "app/Json.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace vorn::scan
{
struct ScanRequest
{
    // Folders to search and modules to examine, absolute; the standard
    // folders of the chosen formats when the request names none.
    std::vector<std::filesystem::path> paths;
    bool vst3 = true;
    bool lv2 = true;
    std::optional<std::filesystem::path> cachePath;
    double timeoutSeconds = 30.0; // per module
    int threads = 1;              // modules examined at once
    bool rescanAll = false;                     // "rescan": true
    std::vector<std::filesystem::path> rescan;  // "rescan": [modules], absolute
};

// Throws the reader messages of the request members.
ScanRequest readScanRequest(const juce::var& request);

// The standard folders of a format ("vst3" or "lv2"): VST3_PATH or LV2_PATH
// (folders separated by colons) when set, otherwise the platform's.
std::vector<std::filesystem::path> standardFolders(const char* format);
} // namespace vorn::scan
