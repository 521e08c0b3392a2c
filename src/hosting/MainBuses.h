#pragma once
// The main-bus channel counts a processor runs with, and processing a stereo
// block through them.
#include "realtime/Nonblocking.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
struct MainBuses
{
    int inputs = 2;  // 0: no input (instruments), 1: mono, 2: stereo
    int outputs = 2; // 1: mono, 2: stereo
};

// Runs one block of `stereo` (two channels) through `processor` in place.
// A mono main input receives the mean of the two channels; a mono main output
// is copied to both. Allocates nothing.
void processStereo(juce::AudioProcessor& processor, MainBuses buses, juce::AudioBuffer<float>& stereo,
                   juce::MidiBuffer& midi) VORN_NONBLOCKING;
} // namespace vorn
