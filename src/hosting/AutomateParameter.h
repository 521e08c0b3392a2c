#pragma once
// One step of parameter automation, shared by the offline render and the mix
// engine's chains.
#include "realtime/Nonblocking.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
// Sets the parameter to `target` unless it already reports that value
// (within 0.000001). One that reports NaN is set too: NaN differs from
// every target, though no comparison with it is true.
void automateParameter(juce::AudioProcessorParameter& parameter, float target) VORN_NONBLOCKING;
} // namespace vorn
