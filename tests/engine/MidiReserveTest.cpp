/*
 * Checks the bound on how many MIDI events one block can play, which depends on the block's
 * frames, the playback increment and the loop length. It rests on densestWindow, the largest
 * number of events in any span of a given number of samples, tested on its own at the end.
 */
#include "engine/MidiReserve.h"

#include <gtest/gtest.h>

namespace vorn
{
namespace
{
std::vector<MidiEvent> eventsAt(std::initializer_list<std::pair<std::int64_t, int>> groups)
{
    std::vector<MidiEvent> events;
    for (const auto& [sample, count] : groups)
        for (int i = 0; i < count; ++i)
            events.push_back({ sample, 0x90, 60, 100 });
    return events;
}

TEST(MidiReserve, CountsTheDensestBlockAtAnyRateAndLoop)
{
    // 10 events at 0, 20 at 100, 5 at 600.
    const auto events = eventsAt({ { 0, 10 }, { 100, 20 }, { 600, 5 } });
    struct Case
    {
        int frames;
        double increment;
        double loopLength;
        std::int64_t expected;
        const char* why;
    };
    // With a loop the densest span counts once per pass. 64 frames over 16 samples allow five
    // wraps, so six passes of 20 events give 120. Passes cannot outnumber frames, so 4 frames over
    // a loop of 1 sample give 4 * 20 = 80.
    const Case cases[] = {
        { 64, 1.0, 0.0, 20, "the group at 100 alone" },
        { 128, 1.0, 0.0, 30, "0 and 100 in one block" },
        { 64, 2.0, 0.0, 30, "twice the speed spans 0 and 100" },
        { 64, 1.0, 1000.0, 40, "a wrap can play the densest span twice" },
        { 64, 1.0, 16.0, 120, "a loop of 16 samples wraps at most five times in 64 frames" },
        { 4, 1.0, 1.0, 80, "a wrap at every frame: four frames of the densest sample" },
        { 1, 0.25, 0.0, 20, "a fraction of a sample still holds a whole sample's events" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(eventsPerBlock(events, c.frames, c.increment, c.loopLength), c.expected) << c.why;
    // Without events the result is 0, even with a loop as short as one sample.
    EXPECT_EQ(eventsPerBlock({}, 512, 8.0, 1.0), 0);
}

TEST(MidiReserve, DensestWindowSlidesOverTheSortedEvents)
{
    // A window of 5 samples includes both ends of 5 to 9: 2 + 3 = 5 events. One of 21 reaches from
    // 0 to 20 and holds all 7.
    const auto events = eventsAt({ { 0, 1 }, { 5, 2 }, { 9, 3 }, { 20, 1 } });
    EXPECT_EQ(densestWindow(events, 1), 3);
    EXPECT_EQ(densestWindow(events, 5), 5);  // 5 to 9
    EXPECT_EQ(densestWindow(events, 10), 6); // 0 to 9
    EXPECT_EQ(densestWindow(events, 21), 7);
}
} // namespace
} // namespace vorn
