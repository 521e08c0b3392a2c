/*
 * Keeps module reports between runs as one line of JSON with a kind, a build identity and a list
 * of modules. Reading checks them in that order and yields either the whole list or an empty
 * cache. Lookups then answer only for an equal stamp, and a new report replaces the entry of the
 * same path. Writing records the current build, by which a later run tells whether the reports are
 * its own.
 */
#include "scan/ScanCache.h"

#include "app/Fields.h"
#include "app/JsonWriter.h"
#include "app/OutputFile.h"
#include "app/SmallFile.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace vorn::scan
{
namespace
{
constexpr const char* fileKind = "VornVstHost scan cache";

bool isOutcome(const juce::var& value)
{
    return value == "ok" || value == "refused" || value == "crashed" || value == "timedOut";
}

std::int64_t wholeNumber(const juce::var& value)
{
    // A var holds a small whole number as int and a large one, such as a time in nanoseconds, as
    // int64, so both pass; 1.5 or a string throws, which makes `read` drop the file.
    if (!value.isInt() && !value.isInt64())
        throw std::runtime_error("a size or time is not a whole number");
    return static_cast<std::int64_t>(static_cast<juce::int64>(value));
}
} // namespace

juce::String ScanCache::buildIdentity()
{
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    struct stat status {};
    if (stat(program.toRawUTF8(), &status) != 0)
        return "unknown";
    // Size, then seconds and nanoseconds of the last change: 5000 bytes changed at 12 s and 7 ns
    // give "5000-12.7".
    return juce::String(static_cast<juce::int64>(status.st_size)) + "-"
           + juce::String(static_cast<juce::int64>(status.st_mtim.tv_sec)) + "."
           + juce::String(static_cast<juce::int64>(status.st_mtim.tv_nsec));
}

ScanCache ScanCache::read(const std::filesystem::path& file)
{
    ScanCache cache;
    std::error_code missing;
    if (!std::filesystem::exists(file, missing))
        return cache;
    try
    {
        const auto bytes = readSmallFile(file);
        const auto content = parseJson(std::string_view(bytes.data(), bytes.size()));
        require(content.getDynamicObject() != nullptr && content["kind"] == fileKind, "not a scan cache");
        if (content["build"] != buildIdentity())
            return cache; // written by another build: its reports may differ from this one's
        const auto* modules = content["modules"].getArray();
        require(modules != nullptr, "no module list");
        for (const auto& module : *modules)
        {
            const auto report = module["report"];
            require(module["path"].isString() && report.getDynamicObject() != nullptr && isOutcome(report["outcome"])
                        && report["format"].isString(),
                    "a module entry is incomplete");
            // The plug-in list is demanded of "ok" reports only; the other outcomes are accepted
            // without one.
            require(report["outcome"] != "ok" || report["plugins"].isArray(), "a module entry is incomplete");
            cache.entries[module["path"].toString().toStdString()] =
                Entry { { wholeNumber(module["size"]), wholeNumber(module["modified"]) }, report };
        }
    }
    catch (const std::exception& damage)
    {
        std::fprintf(stderr, "Scan cache %s is damaged and was ignored: %s\n", file.c_str(), damage.what());
        // Entries read before the damage are dropped too, so modules are examined again rather
        // than answered from half a file.
        return {};
    }
    return cache;
}

juce::var ScanCache::find(const std::filesystem::path& module, const Stamp& stamp) const
{
    const auto found = entries.find(module.string());
    // A module that cannot be read has the stamp size -1, modified 0, each time. Two such stamps
    // compare equal, so without the size test an old report would be given for a module nobody
    // could look at.
    if (found == entries.end() || !(found->second.stamp == stamp) || stamp.size < 0)
        return {};
    return found->second.report;
}

void ScanCache::store(const std::filesystem::path& module, const Stamp& stamp, const juce::var& report)
{
    entries[module.string()] = Entry { stamp, report };
}

void ScanCache::prepareFolder(const std::filesystem::path& file)
{
    std::error_code error;
    const auto folder = file.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        std::filesystem::create_directories(folder, error);
    // Looks at the folder itself instead of the error from creating it, so one that another
    // process made in the meantime is accepted. A bare file name has no parent and needs none.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        throw std::runtime_error("Cannot write the scan cache");
}

void ScanCache::write(const std::filesystem::path& file) const
{
    juce::Array<juce::var> modules;
    for (const auto& [path, entry] : entries)
    {
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            continue; // vanished
        modules.add(object({ { "path", juce::String::fromUTF8(path.c_str()) },
                             { "size", static_cast<juce::int64>(entry.stamp.size) },
                             { "modified", static_cast<juce::int64>(entry.stamp.modified) },
                             { "report", entry.report } }));
    }
    const auto text = toJsonLine(object({ { "kind", fileKind }, { "build", buildIdentity() }, { "modules", modules } }))
                          .toStdString()
                      + "\n";
    OutputFile output(file, "Cannot write the scan cache", "Cannot write the scan cache");
    // Throwing here leaves before the commit, which is reached only after the whole text was
    // written.
    if (!output.write(text.data(), text.size()))
        throw std::runtime_error("Cannot write the scan cache");
    output.commit("Cannot write the scan cache");
}
} // namespace vorn::scan
