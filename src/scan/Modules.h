#pragma once
// Finding plug-in modules in folders, and the stamp that tells whether a
// module changed since it was examined. Main thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::scan
{
struct ScanRequest;

struct Module
{
    std::filesystem::path path; // as found (absolute)
    const char* format;         // "vst3" or "lv2"
};

// The module a path names itself (a .vst3 file or folder, an .lv2 folder);
// null format when it is none.
const char* moduleFormat(const std::filesystem::path& path);

// Every module of the request's formats that its paths name or hold (folders
// are searched through, but a module's own folder is not), each once, in
// path order. Unreadable folders are passed over.
std::vector<Module> findModules(const ScanRequest& request);

// Size and modification time of a module: for a folder (a bundle) the sum of
// its files' sizes and the latest time of any of its entries, so that any
// file replaced, added or removed inside it changes the stamp.
struct Stamp
{
    std::int64_t size = -1;
    std::int64_t modified = 0; // nanoseconds since the epoch

    bool operator==(const Stamp& other) const { return size == other.size && modified == other.modified; }
};

// size -1 when the module cannot be read.
Stamp stampOf(const std::filesystem::path& module);
} // namespace vorn::scan
