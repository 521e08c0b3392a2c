#pragma once
// A plug-in's settings between runs: its state blob (kept in a state file)
// and individual normalised parameter values, plus the parameter reports
// every reply uses.
#include "hosting/PluginReference.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
// Applies the reference's state file and then its parameter settings. A
// missing state file is allowed only where the reference says so ("editor"
// and "preview" create it later).
void loadSettings(juce::AudioProcessor& processor, const PluginReference& reference);

// Sets each parameter in order; an index beyond the processor's parameters
// fails as a request member out of range does.
void applyParameters(juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings);

// Writes the processor's state blob to the file, exactly as returned; a path
// that names no regular file fails naming `member`, the member it came from.
void saveState(juce::AudioProcessor& processor, const juce::String& pathText, const char* member = "statePath");

// The two halves of saveState, for callers that must take the state under a
// lock and write the file outside it: the blob (at most 64 MiB) ...
juce::MemoryBlock takeState(juce::AudioProcessor& processor);
// ... and the file.
void writeState(const juce::MemoryBlock& blob, const juce::String& pathText, const char* member = "statePath");

// {"index", "name", "value", "label"} for one parameter.
juce::var parameterReport(int index, const juce::AudioProcessorParameter& parameter);

// The reports of every parameter, in list order.
juce::var parameterList(juce::AudioProcessor& processor);
} // namespace vorn
