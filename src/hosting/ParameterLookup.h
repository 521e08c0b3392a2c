#pragma once
// A plug-in's parameters as users see them: found by position, stable id or
// name, shown and set as the plug-in displays them. Main thread (a VST3
// plug-in's texts come from its edit controller).
#include "hosting/PluginReference.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
// The identifier that stays the same across versions of the plug-in: a
// VST3 parameter id in decimal, an LV2 port symbol or parameter URI, the id
// a built-in processor gives; else the position.
juce::String parameterId(const juce::AudioProcessorParameter& parameter, int index);

// The text the plug-in shows for `value`, without the unit label.
juce::String displayText(const juce::AudioProcessorParameter& parameter, float value);

// The position of the parameter `key` names. Throws naming the id or name
// when no parameter has it or (for a name) when several share it; an index
// beyond the list fails as a request member out of range does.
int findParameter(juce::AudioProcessor& processor, const ParameterKey& key);

// The same among parameter reports (a sandboxed plug-in's list).
int findParameterInReports(const juce::var& reports, const ParameterKey& key);

// The normalised value the plug-in reads from `text` (a trailing unit label
// is allowed). Text it cannot take is refused naming the parameter and the
// text: the value found must show as the text given (or as the same number
// to the precision shown), or at least differ from what the plug-in makes of
// text that means nothing.
float valueForText(const juce::AudioProcessorParameter& parameter, const juce::String& text);

// A setting with its parameter found and its text read: a position in the
// processor's parameter list and a normalised value.
struct ResolvedSetting
{
    int index = 0;
    float value = 0.0f;
};
ResolvedSetting resolveSetting(juce::AudioProcessor& processor, const ParameterSetting& setting);
} // namespace vorn
