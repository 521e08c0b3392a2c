#include "hosting/PluginSettings.h"

#include "app/Fields.h"
#include "app/SmallFile.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int maxParameterEntries = 65536;

void loadState(juce::AudioProcessor& processor, const juce::var& container)
{
    const auto file = path(text(container, "statePath"));
    if (std::filesystem::exists(file))
    {
        const auto bytes = readSmallFile(file);
        processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    const auto action = has(container, "action") ? text(container, "action") : juce::String();
    // The editor and the preview save the state file when they finish.
    require(action == "editor" || action == "preview", "State file does not exist");
}

void applyParameters(juce::AudioProcessor& processor, const juce::var& entries)
{
    require(entries.isArray() && entries.size() <= maxParameterEntries, "Invalid parameters array");
    const auto& parameters = processor.getParameters();
    for (const auto& entry : *entries.getArray())
    {
        const auto index = integer(entry, "index", 0, parameters.size() - 1);
        const auto value = number(entry, "value", 0.0, 1.0);
        parameters[static_cast<int>(index)]->setValueNotifyingHost(static_cast<float>(value));
    }
}
} // namespace

void loadSettings(juce::AudioProcessor& processor, const juce::var& container)
{
    if (has(container, "statePath"))
        loadState(processor, container);
    if (has(container, "parameters"))
        applyParameters(processor, field(container, "parameters"));
}

void saveState(juce::AudioProcessor& processor, const juce::String& pathText)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    require(blob.getSize() <= smallFileLimit, "Plugin state exceeds 64 MiB");

    std::ofstream out(path(pathText), std::ios::binary | std::ios::trunc);
    require(out.is_open(), "Cannot open state output");
    out.write(static_cast<const char*>(blob.getData()), static_cast<std::streamsize>(blob.getSize()));
    out.flush();
    require(out.good(), "Cannot write state output");
    out.close();
    require(!out.fail(), "Cannot close state output");
}

juce::var parameterReport(int index, const juce::AudioProcessorParameter& parameter)
{
    const float value = parameter.getValue();
    require(std::isfinite(value), "Plugin reports a nonfinite parameter value");
    return object({{"index", index},
                   {"name", parameter.getName(1024)},
                   {"value", static_cast<double>(value)},
                   {"label", parameter.getLabel()}});
}

juce::var parameterList(juce::AudioProcessor& processor)
{
    juce::Array<juce::var> reports;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        reports.add(parameterReport(i, *parameters[i]));
    return reports;
}
} // namespace vorn
