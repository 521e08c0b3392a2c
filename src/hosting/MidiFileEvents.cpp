/*
 * Turns a MIDI file into a frame-ordered event list. The file is checked and parsed whole, its
 * ticks become seconds, and each track's channel voice messages become frames at the render's
 * sample rate. The tracks are gathered one after another and sorted once at the end.
 */
#include "hosting/MidiFileEvents.h"

#include "app/Fields.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <string>
#include <stdexcept>
#include <system_error>

namespace vorn
{
namespace
{
// MIDI files are small; a larger one is no song but a mistake.
constexpr std::uintmax_t maxFileBytes = 64ull * 1024 * 1024;

juce::MidiFile readWhole(const std::filesystem::path& file)
{
    std::error_code error;
    // The size is checked before the file is opened, so an oversized one is never read into
    // memory.
    const auto size = std::filesystem::file_size(file, error);
    require(!error, "Cannot open midiPath");
    require(size <= maxFileBytes, "midiPath exceeds 64 MiB");
    juce::FileInputStream stream(juce::File(juce::String::fromUTF8(file.c_str())));
    require(stream.openedOk(), "Cannot open midiPath");

    juce::MidiFile midi;
    int type = -1;
    // No note-offs are made up: the file's events are played as they are.
    require(midi.readFrom(stream, false, &type), "midiPath is not a Standard MIDI File or is damaged");
    require(type == 0 || type == 1, "midiPath is a type 2 MIDI file; types 0 and 1 are read");
    // Ticks are divided by the time division when they are converted to seconds, so 0 must be
    // stopped here.
    require(midi.getTimeFormat() != 0, "midiPath is damaged: its time division is 0");
    return midi;
}
} // namespace

std::vector<MidiEvent> readMidiFile(const std::filesystem::path& file, double sampleRate, std::int64_t frames,
                                    std::size_t maxEvents)
{
    auto midi = readWhole(file);
    midi.convertTimestampTicksToSeconds();

    std::vector<MidiEvent> events;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        for (const auto* holder : *midi.getTrack(t))
        {
            const auto& message = holder->message;
            const auto* bytes = message.getRawData();
            const int size = message.getRawDataSize();
            // Channel voice messages only: meta events (0xFF) and system
            // exclusive (0xF0, 0xF7) are not for the plug-in.
            if (size < 2 || bytes[0] < 0x80 || bytes[0] > 0xEF)
                continue;
            // At 48000 Hz, an event at 0.5 s lands on frame 24000.
            const double position = std::round(message.getTimeStamp() * sampleRate);
            require(std::isfinite(position) && position >= 0, "midiPath is damaged: an event has no valid time");
            // The comparison is made in double, before the cast below, so a position too large for
            // a 64-bit integer never reaches the cast.
            if (position >= static_cast<double>(frames))
                continue;
            // Only events within the timeline count. The caller's limit may be less than the total
            // that the message names.
            if (events.size() >= maxEvents)
                throw std::runtime_error("midiPath and midi hold more than " + std::to_string(maxMidiEvents)
                                         + " events");
            MidiEvent event;
            event.sample = static_cast<std::int64_t>(position);
            event.status = bytes[0];
            event.data1 = bytes[1] & 0x7f;
            event.data2 = size > 2 ? bytes[2] & 0x7f : 0;
            events.push_back(event);
        }
    }
    // Tracks were appended in turn, so times jump back at each track's start. The stable sort
    // keeps track order among events at one frame.
    sortBySample(events);
    return events;
}
} // namespace vorn
