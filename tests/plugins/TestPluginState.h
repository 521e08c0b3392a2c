#pragma once
// Writes a state file for a test plug-in with chosen parameter values, the
// way the parent application gets one: through the host's own state call.
// Values that a plug-in reads when it is prepared (the effect's latency) must
// come from a state file, since parameter changes reach a VST3 processor only
// with its next processed block.
#include "app/Fields.h"
#include "hosting/PluginSettings.h"
#include "hosting/PluginReference.h"
#include "hosting/SelectedPlugin.h"

#include <string>
#include <utility>
#include <vector>

namespace vorn::test
{
inline void writeTestPluginState(const std::string& pluginPath, const std::vector<std::pair<int, float>>& values,
                                 const std::string& stateFile)
{
    const auto request = object({{"pluginPath", juce::String(pluginPath)}});
    SelectedPlugin selection(readPluginReference(request));
    auto instance = selection.create(*selection.choose(readPluginReference(request)), 48000.0);
    for (const auto& [index, value] : values)
        instance->getParameters()[index]->setValue(value);
    saveState(*instance, juce::String(stateFile));
}
} // namespace vorn::test
