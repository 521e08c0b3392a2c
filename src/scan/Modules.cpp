/*
 * Turns the paths of a scan request into a sorted list of modules and measures a module so that a
 * change can be noticed. A path that is itself a module is taken directly; any other is walked as
 * a folder tree. Both ways share one set of resolved paths, so a module reached twice is listed
 * once.
 */
#include "scan/Modules.h"

#include "scan/ScanRequest.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace vorn::scan
{
namespace fs = std::filesystem;

namespace
{
constexpr int maxDepth = 16; // also ends a loop of folder links

bool wanted(const char* format, const ScanRequest& request)
{
    return format != nullptr && (std::string(format) == "vst3" ? request.vst3 : request.lv2);
}

// Adds `candidate` once, whatever links lead to it.
void add(std::vector<Module>& modules, std::set<fs::path>& seen, const fs::path& candidate, const char* format)
{
    std::error_code error;
    const auto real = fs::weakly_canonical(candidate, error);
    // The key is the path with its links resolved, while the list keeps the path as found: if
    // /b/X.vst3 links to /a/X.vst3, the one met first is listed and the other dropped.
    if (seen.insert(error ? candidate : real).second)
        modules.push_back({ candidate, format });
}

// Direct children of `folder` have depth 0, so a folder at depth 16 is still tested as a module
// but not entered.
void search(const fs::path& folder, const ScanRequest& request, std::vector<Module>& modules, std::set<fs::path>& seen)
{
    std::error_code error;
    const auto options = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator entry(folder, options, error), end; !error && entry != end;
         entry.increment(error))
    {
        const char* format = moduleFormat(entry->path());
        // Tested before the wanted format, so a bundle of a format that was not requested is not
        // entered either.
        if (format != nullptr)
        {
            entry.disable_recursion_pending();
            if (wanted(format, request))
                add(modules, seen, entry->path(), format);
        }
        else if (entry.depth() >= maxDepth)
            entry.disable_recursion_pending();
    }
}

std::int64_t nanosecondsOf(const struct stat& status)
{
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}
} // namespace

const char* moduleFormat(const fs::path& path)
{
    std::error_code error;
    const auto extension = path.extension();
    if (extension == ".vst3" && (fs::is_directory(path, error) || fs::is_regular_file(path, error)))
        return "vst3";
    if (extension == ".lv2" && fs::is_directory(path, error))
        return "lv2";
    return nullptr;
}

std::vector<Module> findModules(const ScanRequest& request)
{
    std::vector<Module> modules;
    std::set<fs::path> seen;
    for (const auto& path : request.paths)
    {
        const char* format = moduleFormat(path);
        if (format != nullptr)
        {
            if (wanted(format, request))
                add(modules, seen, path, format);
        }
        else
            search(path, request, modules, seen);
    }
    std::sort(modules.begin(), modules.end(), [](const Module& a, const Module& b) { return a.path < b.path; });
    return modules;
}

Stamp stampOf(const fs::path& module)
{
    struct stat status {};
    if (stat(module.c_str(), &status) != 0)
        return {};
    // A folder's own size is left out, as only its files are summed: files of 100 and 250 bytes
    // give 350. Its own time counts, because removing an entry changes the time of the folder that
    // held it.
    Stamp stamp { S_ISDIR(status.st_mode) ? 0 : static_cast<std::int64_t>(status.st_size), nanosecondsOf(status) };
    if (!S_ISDIR(status.st_mode))
        return stamp;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(module, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end; entry.increment(error))
    {
        if (stat(entry->path().c_str(), &status) != 0)
            continue;
        stamp.modified = std::max(stamp.modified, nanosecondsOf(status));
        if (S_ISREG(status.st_mode))
            stamp.size += static_cast<std::int64_t>(status.st_size);
    }
    return stamp;
}
} // namespace vorn::scan
