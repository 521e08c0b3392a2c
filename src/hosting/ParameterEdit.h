#pragma once
// A parameter change made as a user's edit: inside a change gesture, so the
// plug-in (its editor, its own undo, hosts of its automation) sees one whole
// edit rather than a value arriving from nowhere.
#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
inline void editParameter(juce::AudioProcessorParameter& parameter, float value)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(value);
    parameter.endChangeGesture();
}
} // namespace vorn
