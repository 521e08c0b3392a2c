#pragma once
// A plug-in's settings between runs: its state blob (kept in a state file)
// and individual normalised parameter values, plus the parameter reports
// every reply uses.
#include "hosting/PluginReference.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
// Applies the reference's program, state file, preset file and parameter
// settings, in this order. A missing state or preset file is allowed only
// where the reference says so ("editor" and "preview" create it later).
void loadSettings(juce::AudioProcessor& processor, const PluginReference& reference);

// Finds each parameter (`findParameter`), reads its text when it has one,
// and sets it, in order; the entries before a failing one stay applied.
void applyParameters(juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings);

// Writes the processor's state blob to the file, exactly as returned; a path
// that names no regular file fails naming `member`, the member it came from.
void saveState(juce::AudioProcessor& processor, const juce::String& pathText, const char* member = "statePath");

// Writes the processor's state as a .vstpreset file (VST3 plug-ins only),
// replacing the file only once the new one is whole.
void savePreset(juce::AudioProcessor& processor, const juce::String& pathText, const char* member = "presetPath");

// The two halves of saveState, for callers that must take the state under a
// lock and write the file outside it: the blob (at most 64 MiB) ...
juce::MemoryBlock takeState(juce::AudioProcessor& processor);
// ... and the file.
void writeState(const juce::MemoryBlock& blob, const juce::String& pathText, const char* member = "statePath");

// {"index", "name", "value", "label", "id", "text", "default", "steps",
// "automatable"} for one parameter: the one writer of parameter reports.
juce::var parameterReport(int index, const juce::AudioProcessorParameter& parameter);

// The reports of every parameter, in list order.
juce::var parameterList(juce::AudioProcessor& processor);
} // namespace vorn
