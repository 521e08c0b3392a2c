#pragma once
// A plug-in's factory programs (a VST3 program list, the presets an LV2
// plug-in names): listed by name and chosen by position or name. Main thread.
#include "hosting/PluginReference.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
// The names of the processor's programs, in order ([] when it has none; a
// processor's lone unnamed default program counts as none).
juce::var programNames(juce::AudioProcessor& processor);

// The position of the program `choice` names; throws naming it when the
// processor has no such program or several of that name.
int findProgram(juce::AudioProcessor& processor, const ProgramChoice& choice);

// Switches the processor to the program `choice` names.
void applyProgram(juce::AudioProcessor& processor, const ProgramChoice& choice);
} // namespace vorn
