#pragma once
// The channel voice events of a Standard MIDI File (type 0 or 1) at timeline
// frames: all tracks merged, times converted with the file's own tempo map.
// Main thread.
#include "hosting/MidiEvent.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vorn
{
// The most events one render takes, from "midi" and "midiPath" together.
inline constexpr std::size_t maxMidiEvents = 1'000'000;

// Events at frames 0 to `frames` - 1 at `sampleRate` (each time rounded to
// the nearest frame), in track order; system exclusive and meta events are
// skipped, and so are events at or after the end of the timeline. Throws
// when the file cannot be read, is no type 0 or 1 MIDI file, is damaged or
// holds more than `maxEvents` events within the timeline.
std::vector<MidiEvent> readMidiFile(const std::filesystem::path& file, double sampleRate, std::int64_t frames,
                                    std::size_t maxEvents);
} // namespace vorn
