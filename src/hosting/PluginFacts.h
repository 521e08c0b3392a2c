#pragma once
// What a plug-in report says beyond its description: its buses, and on
// request the facts a plug-in browser lists (category, latency, own editor,
// parameter and program counts). Main thread.
#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
class SelectedPlugin;

// {"inputs": [{"name", "channels", "main"}], "outputs": [...]}, in the
// plug-in's order; an inactive bus counts the channels it has when enabled.
juce::var busesOf(const juce::AudioProcessor& processor);

// Adds "buses" (and with `details` "category", "latency", "hasEditor",
// "parameterCount", "programCount") to `report`, from `instance` or, when it
// is null, from a new instance of `description` at 48 kHz. A description
// that cannot be instantiated gets "error" with the failure instead.
void addInstanceFacts(juce::var& report, SelectedPlugin& selection, const juce::PluginDescription& description,
                      juce::AudioPluginInstance* instance, bool details);
} // namespace vorn
