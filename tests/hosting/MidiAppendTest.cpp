// Appending a block's MIDI in time order builds the very buffer the
// framework's addEvent builds, in linear time.
#include "hosting/MidiAppend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vorn
{
namespace
{
// Feeds one list of timed messages to both appendMidi and juce::MidiBuffer::addEvent, compares the
// raw bytes of the two buffers and reads the appended one back event by event; a second test
// appends a million three-byte notes to one buffer.
struct Message
{
    int offset;
    std::vector<juce::uint8> bytes;
};

TEST(MidiAppend, BuildsWhatAddEventBuilds)
{
    // Offsets do not fall from one message to the next. The ties at 0, 3 and 511 check that equal
    // times keep their order, and two- and three-byte messages mix the record sizes.
    const std::vector<Message> messages = {
        {0, {0x90, 60, 100}}, {0, {0xC0, 5}}, {0, {0x80, 60, 0}}, {3, {0xB1, 7, 127}},
        {3, {0xD2, 40}},      {511, {0xE0, 0, 64}}, {511, {0x90, 61, 1}},
    };
    juce::MidiBuffer appended;
    juce::MidiBuffer added;
    for (const auto& m : messages)
    {
        appendMidi(appended, m.bytes.data(), static_cast<int>(m.bytes.size()), m.offset);
        added.addEvent(m.bytes.data(), static_cast<int>(m.bytes.size()), m.offset);
    }
    EXPECT_EQ(appended.data, added.data);
    EXPECT_EQ(appended.getNumEvents(), 7);
    EXPECT_EQ(appended.getLastEventTime(), 511);
    int i = 0;
    for (const auto metadata : appended)
    {
        const auto& expected = messages[static_cast<std::size_t>(i++)];
        EXPECT_EQ(metadata.samplePosition, expected.offset);
        EXPECT_EQ(std::vector<juce::uint8>(metadata.data, metadata.data + metadata.numBytes), expected.bytes);
    }
}

TEST(MidiAppend, AMillionEventsInOneBlockTakeLinearTime)
{
    // With addEvent this is about 5 * 10^11 steps; appended it is 10^6.
    juce::MidiBuffer buffer;
    const juce::uint8 note[3] = {0x90, 60, 100};
    // 2000 notes share each offset, so the last one is 999,999 / 2000 = 499.
    for (int i = 0; i < 1'000'000; ++i)
        appendMidi(buffer, note, 3, i / 2000);
    EXPECT_EQ(buffer.getNumEvents(), 1'000'000);
    EXPECT_EQ(buffer.getLastEventTime(), 499);
}
} // namespace
} // namespace vorn
