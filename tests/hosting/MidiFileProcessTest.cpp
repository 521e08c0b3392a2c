// "midiPath" through the real binary and the test instrument: a Standard
// MIDI File plays as the same events given in "midi" would, and files that
// are no MIDI files, damaged or too large are refused.
#include "Requests.h"
#include "SampleFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <filesystem>

namespace vorn
{
namespace
{
using namespace vorn::test;

constexpr int ticksPerQuarter = 480;

void writeMidiFile(const juce::MidiFile& midi, const std::filesystem::path& file, int type)
{
    std::filesystem::remove(file);
    juce::FileOutputStream stream(juce::File(file.string()));
    ASSERT_TRUE(stream.openedOk());
    ASSERT_TRUE(midi.writeTo(stream, type));
}

juce::MidiMessage at(juce::MidiMessage message, double tick)
{
    message.setTimeStamp(tick);
    return message;
}

// Type 1, two tracks: the first holds the tempo map (120, then 90 from the
// second beat on), a time signature, system exclusive and a text event
// besides a note; the second holds notes, a controller, channel pressure, a
// program change and one note past the end of the timeline.
juce::MidiFile twoTrackSong()
{
    juce::MidiMessageSequence conductor;
    conductor.addEvent(at(juce::MidiMessage::tempoMetaEvent(500000), 0));
    conductor.addEvent(at(juce::MidiMessage::timeSignatureMetaEvent(3, 4), 0));
    conductor.addEvent(at(juce::MidiMessage::tempoMetaEvent(666667), 960));
    const juce::uint8 sysex[] = {0x7e, 0x7f, 0x09, 0x01};
    conductor.addEvent(at(juce::MidiMessage::createSysExMessage(sysex, 4), 240));
    conductor.addEvent(at(juce::MidiMessage::textMetaEvent(1, "verse"), 240));
    conductor.addEvent(at(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 240));

    juce::MidiMessageSequence notes;
    notes.addEvent(at(juce::MidiMessage::controllerEvent(2, 7, 64), 720));
    notes.addEvent(at(juce::MidiMessage::noteOff(1, 60, (juce::uint8)0), 1200));
    notes.addEvent(at(juce::MidiMessage::noteOn(2, 64, (juce::uint8)90), 1920));
    notes.addEvent(at(juce::MidiMessage::channelPressureChange(2, 50), 2000));
    notes.addEvent(at(juce::MidiMessage::programChange(2, 5), 1980));
    notes.addEvent(at(juce::MidiMessage::noteOn(1, 67, (juce::uint8)127), 3000));

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(ticksPerQuarter);
    midi.addTrack(conductor);
    midi.addTrack(notes);
    return midi;
}

class MidiFiles : public ::testing::Test
{
protected:
    HostRun render(const std::string& notes)
    {
        return runHost(folder.path(), R"({"action": "render", "pluginPath": )" + jsonString(VORN_TEST_INSTRUMENT_VST3) +
                                          R"(, "inputPath": "none", "outputPath": )" +
                                          jsonString((folder / "out.f32").string()) +
                                          R"(, "frames": 120000, "tailSeconds": 2, "sampleRate": 48000, "tempo": 100,)"
                                          R"( "timeSig": {"num": 4, "den": 4})" + notes + "}",
                       HostOptions{.workingFolder = folder.path()});
    }

    TempDir folder;
};

TEST_F(MidiFiles, ATypeOneFileRendersAsTheSameEventsInAnArray)
{
    writeMidiFile(twoTrackSong(), folder / "song.mid", 1);
    auto run = render(R"(, "midiPath": "song.mid")");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    const auto fromFile = readFloats(folder / "out.f32");

    // Ticks to frames at 48 kHz by hand: 0.5 s a quarter up to tick 960,
    // 0.666667 s after it; the note at tick 3000 (3.83 s) lies past the
    // 120,000 frames and is left out, though the tail would play it.
    run = render(R"(, "midi": [)"
                 R"({"sample": 12000, "status": 144, "data1": 60, "data2": 100},)"
                 R"({"sample": 36000, "status": 177, "data1": 7, "data2": 64},)"
                 R"({"sample": 64000, "status": 128, "data1": 60, "data2": 0},)"
                 R"({"sample": 112000, "status": 145, "data1": 64, "data2": 90},)"
                 R"({"sample": 116000, "status": 193, "data1": 5, "data2": 0},)"
                 R"({"sample": 117333, "status": 209, "data1": 50, "data2": 0}])");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    const auto fromArray = readFloats(folder / "out.f32");
    ASSERT_EQ(fromFile.size(), fromArray.size());
    EXPECT_TRUE(fromFile == fromArray);
    // The notes did sound: velocity 100 at frame 12000 on the left.
    EXPECT_FLOAT_EQ(fromFile[2 * 12000], 100.0f / 127.0f);
}

TEST_F(MidiFiles, FilesThatAreNoUsableMidiFilesAreRefused)
{
    writeMidiFile(twoTrackSong(), folder / "song.mid", 1);
    writeMidiFile(twoTrackSong(), folder / "type2.mid", 2);
    writeText(folder / "text.mid", "MThd is how it starts, but this is a text file\n");
    auto damaged = readText(folder / "song.mid");
    damaged.resize(damaged.size() - 5);
    writeText(folder / "damaged.mid", damaged);

    // 1,000,001 notes at tick 0 in one track (running status): one too many.
    std::string many = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
    std::string track = std::string("\0\x90\x3c\x40", 4);
    for (int i = 0; i < 1'000'000; ++i)
        track += std::string("\0\x3c\x40", 3);
    track += std::string("\0\xff\x2f\0", 4);
    const auto length = static_cast<std::uint32_t>(track.size());
    many += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8)
        many += static_cast<char>((length >> shift) & 0xff);
    writeText(folder / "many.mid", many + track);

    const struct
    {
        const char* members;
        const char* error;
    } cases[] = {
        {R"(, "midiPath": "missing.mid")", "Cannot open midiPath"},
        {R"(, "midiPath": "text.mid")", "midiPath is not a Standard MIDI File or is damaged"},
        {R"(, "midiPath": "damaged.mid")", "midiPath is not a Standard MIDI File or is damaged"},
        {R"(, "midiPath": "type2.mid")", "midiPath is a type 2 MIDI file; types 0 and 1 are read"},
        {R"(, "midiPath": "many.mid")", "midiPath and midi hold more than 1000000 events"},
        {R"(, "midiPath": "")", "Expected nonempty string: midiPath"},
    };
    for (const auto& c : cases)
    {
        const auto run = render(c.members);
        EXPECT_EQ(run.exitStatus, 1) << c.members;
        EXPECT_EQ(run.result()["error"].toString(), c.error) << c.members;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.f32"));
    }
}
} // namespace
} // namespace vorn
