#pragma once
// The main-bus channel counts a processor runs with, its key (side-chain)
// input, and processing a stereo block through them.
#include "realtime/Nonblocking.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
struct MainBuses
{
    int inputs = 2;  // 0: no input (instruments), 1: mono, 2: stereo
    int outputs = 2; // 1: mono, 2: stereo
    int keys = 0;      // channels of the key input: 0 none, 1 mono, 2 stereo
    int keyOffset = 2; // the key's first channel in the processor's block
};

// A block's key: two channels the processor may overwrite, as long as the
// block. Silence is zeros, never null, once the processor has a key input.
struct KeyChannels
{
    float* left = nullptr;
    float* right = nullptr;
};

// Runs one block of `stereo` (two channels) through `processor` in place.
// A mono main input receives the mean of the two channels; a mono main output
// is copied to both. With a key input, `key` feeds it (a mono key gets the
// mean of both key channels). Allocates nothing.
void processStereo(juce::AudioProcessor& processor, MainBuses buses, juce::AudioBuffer<float>& stereo,
                   juce::MidiBuffer& midi, KeyChannels key = {}) VORN_NONBLOCKING;
} // namespace vorn
