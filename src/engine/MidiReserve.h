#pragma once
// How many MIDI events one block of a track can carry, so that its buffer is
// reserved on the main thread before the audio thread can fill it.
// Main thread only.
#include "hosting/MidiEvent.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace vorn
{
// Events an instrument's block gets besides the track's own: notes off,
// sustain off and sound off on 16 channels, reset, pitch wheel centre, and
// the chased 128 controllers and pitch bend.
constexpr int housekeepingEvents = 16 * 3 + 2 + 129;
// Bytes a juce::MidiBuffer takes for one event of at most 3 bytes.
constexpr int bytesPerMidiEvent = static_cast<int>(sizeof(juce::int32) + sizeof(juce::uint16)) + 3;
// Above this, a reserve would cost more memory than a plausible block needs
// (a loop far shorter than the block over thousands of events at one sample).
constexpr std::int64_t mostReservedEvents = 4000000;

// The most of `events` (sorted by sample) within any `width` consecutive samples.
std::int64_t densestWindow(const std::vector<MidiEvent>& events, std::int64_t width);

// The most of a track's events one block of `frames` frames can play, at
// `increment` timeline samples a frame, looping over `loopLength` samples
// (0: no loop). Each wrap starts the block's span again.
std::int64_t eventsPerBlock(const std::vector<MidiEvent>& events, int frames, double increment, double loopLength);
} // namespace vorn
