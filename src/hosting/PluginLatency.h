#pragma once
// The latency a processor reports right now.
#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
// For a hosted VST3 plug-in this asks the plug-in itself: the framework's
// instance learns of a latency change only through its message loop, which
// does not run during an offline render. Other processors answer directly.
int currentLatency(juce::AudioProcessor& processor);
} // namespace vorn
