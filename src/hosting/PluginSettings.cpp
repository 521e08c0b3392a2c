#include "hosting/PluginSettings.h"

#include "app/Fields.h"
#include "app/OutputFile.h"
#include "app/SmallFile.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int maxParameterEntries = 65536;

// The framework's VST3 hosting writes a state as a "VST3PluginState" element
// in its binary XML form, and silently ignores anything else it is given, so
// a damaged file would leave a hosted plug-in at its defaults unnoticed.
// Other processors (the built-in ones) read their own formats.
bool readableState(const juce::AudioProcessor& processor, const LargeVector<char>& bytes)
{
    const auto* plugin = dynamic_cast<const juce::AudioPluginInstance*>(&processor);
    if (bytes.empty() || plugin == nullptr || plugin->getPluginDescription().pluginFormatName != "VST3")
        return true;
    const auto state = juce::AudioProcessor::getXmlFromBinary(bytes.data(), static_cast<int>(bytes.size()));
    return state != nullptr && state->hasTagName("VST3PluginState");
}

void loadState(juce::AudioProcessor& processor, const juce::var& container)
{
    const auto file = path(text(container, "statePath"));
    if (std::filesystem::exists(file))
    {
        const auto bytes = readSmallFile(file);
        // An empty file is what saving an empty state writes.
        require(readableState(processor, bytes), "State file is damaged or not a VST3 plug-in state");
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

juce::MemoryBlock takeState(juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    require(blob.getSize() <= smallFileLimit, "Plugin state exceeds 64 MiB");
    return blob;
}

void writeState(const juce::MemoryBlock& blob, const juce::String& pathText, const char* member)
{
    // The previous state file stays until the new one is whole.
    const auto notRegular = std::string(member) + " must be a regular file";
    OutputFile out(path(pathText), notRegular.c_str(), "Cannot open state output");
    require(out.write(blob.getData(), blob.getSize()), "Cannot write state output");
    out.commit("Cannot close state output");
}

void saveState(juce::AudioProcessor& processor, const juce::String& pathText, const char* member)
{
    writeState(takeState(processor), pathText, member);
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
