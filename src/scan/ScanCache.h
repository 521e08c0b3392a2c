#pragma once
// The scan cache: earlier module reports keyed by module path, stamp (size
// and modification time) and the program's build. Its file is replaced
// whole and atomically; a file that does not read as one is ignored (with a
// line on standard error), never trusted. Main thread.
#include "app/Json.h"
#include "scan/Modules.h"

#include <filesystem>
#include <map>
#include <string>

namespace vorn::scan
{
class ScanCache
{
public:
    // Empty when the file is missing, was written by another build, or is
    // damaged (said on standard error).
    static ScanCache read(const std::filesystem::path& file);
    // Makes the folder of the cache file when it is missing, before any
    // module is examined; throws "Cannot write the scan cache" when it
    // cannot be made, so no scan's work is lost at its end.
    static void prepareFolder(const std::filesystem::path& file);

    // The stored report ({"format", "outcome", ...}) of `module` when its
    // stamp is the one stored; void otherwise.
    juce::var find(const std::filesystem::path& module, const Stamp& stamp) const;
    void store(const std::filesystem::path& module, const Stamp& stamp, const juce::var& report);

    // Writes every entry whose module still exists; throws "Cannot write the
    // scan cache" when the file cannot be replaced.
    void write(const std::filesystem::path& file) const;

    // What tells this build's reports from another's: its own program file's
    // size and modification time.
    static juce::String buildIdentity();

private:
    struct Entry
    {
        Stamp stamp;
        juce::var report;
    };
    std::map<std::string, Entry> entries;
};
} // namespace vorn::scan
