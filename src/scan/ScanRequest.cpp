/*
 * Checks a scan request member by member and fills in defaults for what it leaves out. Formats are
 * settled before paths, because a request without paths takes its folders from standardFolders for
 * the chosen formats only. Paths named in the request pass through absoluteFrom, and a member that
 * breaks a rule ends the reading with an exception, so no half-read request is returned.
 */
#include "scan/ScanRequest.h"

#include "app/Fields.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorn::scan
{
namespace
{
constexpr int maxThreads = 256;

std::filesystem::path absoluteFrom(const juce::String& text)
{
    // Normalising works on the text alone: "/a/../b" becomes "/b" without following symbolic
    // links. A relative path is resolved against the current directory.
    return std::filesystem::absolute(path(text)).lexically_normal();
}

// A member holding an array of nonempty path strings.
std::vector<std::filesystem::path> pathList(const juce::var& request, const char* name)
{
    const auto value = field(request, name);
    if (!value.isArray())
        throw std::runtime_error(std::string("Expected an array of paths: ") + name);
    std::vector<std::filesystem::path> paths;
    for (const auto& element : *value.getArray())
    {
        if (!element.isString() || element.toString().isEmpty() || element.toString().containsChar(0))
            throw std::runtime_error(std::string("Expected an array of paths: ") + name);
        paths.push_back(absoluteFrom(element.toString()));
    }
    return paths;
}

std::filesystem::path home()
{
    const char* folder = std::getenv("HOME");
    // An empty HOME counts as unset; both fall back to the root folder, giving "/.vst3" for
    // example.
    return folder != nullptr && *folder != 0 ? std::filesystem::path(folder) : std::filesystem::path("/");
}
} // namespace

std::vector<std::filesystem::path> standardFolders(const char* format)
{
    const bool isVst3 = std::string(format) == "vst3";
    // A variable set to nothing counts as unset, but ":" alone counts as set and yields no
    // folders.
    if (const char* variable = std::getenv(isVst3 ? "VST3_PATH" : "LV2_PATH"); variable != nullptr && *variable != 0)
    {
        std::vector<std::filesystem::path> folders;
        // With HOME at /home/u, "~/x::/y" gives /home/u/x and /y; a bare "~" is not expanded.
        for (const auto& part : juce::StringArray::fromTokens(variable, ":", ""))
            if (part.isNotEmpty())
                folders.push_back(part.startsWith("~/") ? home() / part.substring(2).toStdString()
                                                        : std::filesystem::path(part.toStdString()));
        return folders;
    }
    if (isVst3)
        return { home() / ".vst3", "/usr/lib/vst3", "/usr/local/lib/vst3" };
    return { home() / ".lv2", "/usr/local/lib/lv2", "/usr/lib/lv2" };
}

ScanRequest readScanRequest(const juce::var& request)
{
    ScanRequest scan;
    if (has(request, "formats"))
    {
        const auto formats = field(request, "formats");
        const char* refused = "formats must list \"vst3\" and/or \"lv2\"";
        require(formats.isArray() && !formats.getArray()->isEmpty(), refused);
        // Both start out true, so they are cleared first: ["LV2"] then leaves only lv2 set.
        scan.vst3 = scan.lv2 = false;
        for (const auto& element : *formats.getArray())
        {
            // Also as "status" and plug-in reports spell them.
            const auto format = element.isString() ? element.toString().toLowerCase() : juce::String();
            require(format == "vst3" || format == "lv2", refused);
            (format == "vst3" ? scan.vst3 : scan.lv2) = true;
        }
    }

    if (has(request, "paths"))
    {
        // An empty array is accepted and does not bring back the standard folders.
        scan.paths = pathList(request, "paths");
        for (const auto& entry : scan.paths)
        {
            // With the error code, a path that cannot be examined counts as missing instead of
            // throwing a filesystem error.
            std::error_code error;
            if (!std::filesystem::exists(entry, error))
                throw std::runtime_error("Scan path does not exist: " + entry.string());
        }
    }
    else
    {
        // Standard folders are not checked for existence, unlike those the request names.
        for (const char* format : { "vst3", "lv2" })
            if (std::string(format) == "vst3" ? scan.vst3 : scan.lv2)
                for (auto& folder : standardFolders(format))
                    scan.paths.push_back(std::filesystem::absolute(folder).lexically_normal());
    }

    if (has(request, "cachePath"))
        scan.cachePath = absoluteFrom(text(request, "cachePath"));
    if (has(request, "timeoutSeconds"))
        scan.timeoutSeconds = number(request, "timeoutSeconds", 0.001, 86400.0);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    scan.threads = has(request, "threads") ? static_cast<int>(integer(request, "threads", 1, maxThreads))
                                           : std::min(cores, maxThreads);
    if (has(request, "rescan"))
    {
        // A value that is neither a boolean nor an array is refused by pathList.
        if (field(request, "rescan").isBool())
            scan.rescanAll = flag(request, "rescan", false);
        else
            scan.rescan = pathList(request, "rescan");
    }
    return scan;
}
} // namespace vorn::scan
