#include "hosting/PluginReference.h"

#include "app/Fields.h"

#include <limits>

namespace vorn
{
namespace
{
constexpr int maxParameterEntries = 65536;

PluginFormat formatOf(const juce::File& file)
{
    if (file.exists() && file.hasFileExtension("vst3"))
        return PluginFormat::vst3;
    // An LV2 bundle is a directory; its manifest says which plug-ins it holds.
    require(file.isDirectory() && file.hasFileExtension("lv2") && file.getChildFile("manifest.ttl").existsAsFile(),
            "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle");
    return PluginFormat::lv2;
}
} // namespace

const char* formatName(PluginFormat format)
{
    return format == PluginFormat::lv2 ? "LV2" : "VST3";
}

void readParameterSettings(const juce::var& container, std::vector<ParameterSetting>& settings)
{
    if (!has(container, "parameters"))
        return;
    const auto entries = field(container, "parameters");
    require(entries.isArray() && entries.size() <= maxParameterEntries, "Invalid parameters array");
    settings.reserve(settings.size() + static_cast<size_t>(entries.size()));
    for (const auto& entry : *entries.getArray())
    {
        // The upper bound of the index is the plug-in's count, checked when applied.
        const auto index = integer(entry, "index", 0, std::numeric_limits<int>::max());
        const auto value = number(entry, "value", 0.0, 1.0);
        settings.push_back({static_cast<int>(index), static_cast<float>(value)});
    }
}

PluginReference readPluginReference(const juce::var& container)
{
    PluginReference reference;
    // `path` takes a relative path in the folder the process started in,
    // whatever a plug-in made of the working folder since.
    const auto given = path(text(container, "pluginPath"));
    const auto name = juce::String::fromUTF8(given.string().c_str());
    const auto file = given.is_absolute() ? juce::File(name) : juce::File::getCurrentWorkingDirectory().getChildFile(name);
    reference.path = file.getFullPathName();
    reference.format = formatOf(file);
    if (has(container, "identifier"))
        reference.identifier = text(container, "identifier");
    readPluginSettings(container, reference);
    return reference;
}

void readPluginSettings(const juce::var& container, PluginReference& reference)
{
    if (has(container, "statePath"))
        reference.statePath = text(container, "statePath");
    const auto action = has(container, "action") ? text(container, "action") : juce::String();
    reference.missingStateAllowed = action == "editor" || action == "preview";
    readParameterSettings(container, reference.parameters);
}

juce::var pluginReferenceJson(const PluginReference& reference)
{
    auto json = object({{"pluginPath", reference.path}});
    auto* members = json.getDynamicObject();
    if (reference.identifier.isNotEmpty())
        members->setProperty("identifier", reference.identifier);
    if (reference.statePath)
        members->setProperty("statePath", *reference.statePath);
    if (!reference.parameters.empty())
    {
        juce::Array<juce::var> entries;
        entries.ensureStorageAllocated(static_cast<int>(reference.parameters.size()));
        for (const auto& setting : reference.parameters)
            entries.add(object({{"index", setting.index}, {"value", setting.value}}));
        members->setProperty("parameters", entries);
    }
    return json;
}
} // namespace vorn
