#include "hosting/PluginSettings.h"

#include "app/Fields.h"
#include "app/OutputFile.h"
#include "app/SmallFile.h"
#include "hosting/Lv2Bundle.h"
#include "hosting/ParameterLookup.h"
#include "hosting/Programs.h"
#include "hosting/VstPreset.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace vorn
{
namespace
{
// The framework's VST3 hosting writes a state as a "VST3PluginState" element
// in its binary XML form, and silently ignores anything else it is given, so
// a damaged file would leave a hosted plug-in at its defaults unnoticed. Its
// LV2 hosting writes the LV2 state of the plug-in as Turtle text, and as
// silently ignores text that is no state of that plug-in. Other processors
// (the built-in ones) read their own formats.
void requireReadableState(const juce::AudioProcessor& processor, const LargeVector<char>& bytes)
{
    const auto* plugin = dynamic_cast<const juce::AudioPluginInstance*>(&processor);
    if (bytes.empty() || plugin == nullptr)
        return;
    const auto description = plugin->getPluginDescription();
    if (description.pluginFormatName == "LV2")
    {
        require(lv2StateAppliesTo(bytes.data(), bytes.size(), description.fileOrIdentifier),
                "State file is damaged or not an LV2 plug-in state");
        return;
    }
    if (description.pluginFormatName != "VST3")
        return;
    const auto state = juce::AudioProcessor::getXmlFromBinary(bytes.data(), static_cast<int>(bytes.size()));
    require(state != nullptr && state->hasTagName("VST3PluginState"),
            "State file is damaged or not a VST3 plug-in state");
}

void loadState(juce::AudioProcessor& processor, const PluginReference& reference)
{
    const auto file = path(*reference.statePath);
    if (std::filesystem::exists(file))
    {
        const auto bytes = readSmallFile(file);
        // An empty file is what saving an empty state writes.
        requireReadableState(processor, bytes);
        processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    // The editor and the preview save the state file when they finish.
    require(reference.missingStateAllowed, "State file does not exist");
}

void loadPresetFile(juce::AudioProcessor& processor, const PluginReference& reference)
{
    // LV2 presets are programs ("program").
    require(reference.format == PluginFormat::vst3, "presetPath needs a VST3 plug-in; LV2 presets load as programs");
    const auto file = path(*reference.presetPath);
    if (!std::filesystem::exists(file))
    {
        // Written by the editor and the preview when they finish, as the state file.
        require(reference.missingStateAllowed, "Preset file does not exist");
        return;
    }
    const auto bytes = readSmallFile(file);
    applyPreset(processor, parseVstPreset(bytes.data(), bytes.size()));
}
} // namespace

void applyParameters(juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    const auto& parameters = processor.getParameters();
    for (const auto& setting : settings)
    {
        const auto resolved = resolveSetting(processor, setting);
        parameters[resolved.index]->setValueNotifyingHost(resolved.value);
    }
}

void loadSettings(juce::AudioProcessor& processor, const PluginReference& reference)
{
    if (reference.program)
        applyProgram(processor, *reference.program);
    if (reference.statePath)
        loadState(processor, reference);
    if (reference.presetPath)
        loadPresetFile(processor, reference);
    applyParameters(processor, reference.parameters);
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

void savePreset(juce::AudioProcessor& processor, const juce::String& pathText, const char* member)
{
    const auto bytes = vstPresetBytes(takePreset(processor));
    require(bytes.getSize() <= smallFileLimit, "Plugin state exceeds 64 MiB");
    writeState(bytes, pathText, member);
}

juce::var parameterReport(int index, const juce::AudioProcessorParameter& parameter)
{
    const float value = parameter.getValue();
    require(std::isfinite(value), "Plugin reports a nonfinite parameter value");
    const float standard = parameter.getDefaultValue();
    const int steps = parameter.getNumSteps();
    return object({{"index", index},
                   {"name", parameter.getName(1024)},
                   {"value", static_cast<double>(value)},
                   {"label", parameter.getLabel()},
                   {"id", parameterId(parameter, index)},
                   {"text", displayText(parameter, value)},
                   // null when the plug-in states no usable default
                   {"default", std::isfinite(standard) ? juce::var(static_cast<double>(standard)) : juce::var()},
                   {"steps", steps > 1 && steps < juce::AudioProcessor::getDefaultNumParameterSteps() ? steps : 0},
                   {"automatable", parameter.isAutomatable()}});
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
