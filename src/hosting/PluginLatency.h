#pragma once
// The latency a processor reports right now.
#include "realtime/Nonblocking.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Steinberg::Vst
{
class IAudioProcessor;
}

namespace vorn
{
// For a hosted VST3 plug-in this asks the plug-in itself: the framework's
// instance learns of a latency change only through its message loop, which
// does not run during an offline render. Other processors answer directly.
// The plug-in's interface is looked up once, since the lookup is slow.
class LatencyReader
{
public:
    explicit LatencyReader(juce::AudioProcessor& processor);
    ~LatencyReader();
    LatencyReader(const LatencyReader&) = delete;
    LatencyReader& operator=(const LatencyReader&) = delete;

    // Also asked on the audio thread, after each block.
    int current() const VORN_NONBLOCKING;

private:
    juce::AudioProcessor& processor;
    Steinberg::Vst::IAudioProcessor* vst3 = nullptr;
};
} // namespace vorn
