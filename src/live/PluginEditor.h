#pragma once
// The one way every window in the program builds a plug-in's editor: the
// plug-in's own editor, scaled to the user's setting, or the framework's
// generic parameter list for plug-ins that have none.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorn
{
// The plug-in's own editor (scaled by pluginEditorScale() unless that is
// exactly 1), or an unscaled generic parameter editor when it has none.
std::unique_ptr<juce::AudioProcessorEditor> createPluginEditor(juce::AudioProcessor& processor);

// "KESTRIN_PLUGIN_SCALE" when it reads as a positive number (held to 0.5..4),
// else the primary display's scale (held to 1..4), else 1. Computed on the
// first call and kept for the rest of the process.
float pluginEditorScale();
} // namespace vorn
