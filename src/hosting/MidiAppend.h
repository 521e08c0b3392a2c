#pragma once
// Filling a block's MIDI buffer in time order in constant time per event.
#include "realtime/Nonblocking.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorn
{
// Adds a message of 1 to 3 bytes at `offset`, which must not precede any
// event already in the buffer. The framework's addEvent first walks the
// whole buffer to find the place, so a block of N events costs N^2; this
// appends the same record (time, size, bytes) at the end. Allocates nothing
// within the storage reserved with ensureSize.
void appendMidi(juce::MidiBuffer& buffer, const juce::uint8* bytes, int length, int offset) VORN_NONBLOCKING;
} // namespace vorn
