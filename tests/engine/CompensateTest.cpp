/*
 * Publishes mixes whose chains hold fake plug-ins of known latency, and checks the delay lines
 * that bring the parallel paths back into step, along with the total latency. Each track plays a
 * single-sample impulse, so paths in step add up in one output frame and paths out of step would
 * show as separate peaks. Lines of tracks with ids are kept in the engine's delays map from one
 * publish to the next, which lets audio inside them survive an update.
 */
#include "EngineFixture.h"
#include "FakeInstance.h"

namespace vorn::test
{
namespace
{
class Compensate : public EngineFixture
{
protected:
    // The number in a slot name is its latency in frames. The huge one exceeds the longest delay
    // of 480000 frames.
    Compensate()
    {
        addAsset(1, 1, { 1 });
        engine.putSlot("lat64", fakeSlot(64));
        engine.putSlot("lat100", fakeSlot(100));
        engine.putSlot("lat50", fakeSlot(50));
        engine.putSlot("huge", fakeSlot(600000));
    }

    std::string impulseTrack(const std::string& extra) { return trackJson("[" + clipJson(1, 0, 1) + "]", extra); }
};

// A path that needs no delay may have no line at all, so null counts as 0 here.
std::int64_t delayOf(const std::shared_ptr<DelayLine>& line)
{
    return line == nullptr ? 0 : line->length();
}

TEST_F(Compensate, AlignsTracksOnTheMaster)
{
    const auto mix = publish(mixJson(
        1000, "[" + impulseTrack(R"("chain": ["lat64"])") + "," + impulseTrack(R"("gain": 2)") + "]"));
    EXPECT_EQ(delayOf(mix->tracks[0].delay), 0);
    EXPECT_EQ(delayOf(mix->tracks[1].delay), 64);
    EXPECT_EQ(mix->latency, 64);
    const auto out = render(128, 16);
    // The first impulse is 64 frames late through its plug-in and the second through its line.
    // They meet in frame 64 as 1 + 2 = 3.
    for (std::size_t k = 0; k < 128; ++k)
        EXPECT_FLOAT_EQ(out.left[k], k == 64 ? 3.0f : 0.0f) << k;
}

TEST_F(Compensate, AlignsSendsWithTheBusChain)
{
    // Track 0 (latency 100) sends to bus 1 (own chain 50); both reach the master.
    const auto mix = publish(mixJson(
        1000, "[" + impulseTrack(R"("chain": ["lat100"], "sends": [{"to": 1, "level": 1, "pre": true}])") + "," +
                  trackJson("[]", R"("bus": true, "chain": ["lat50"], "gain": 2)") + "]",
        R"("master": {"chain": ["lat64"]})"));
    // The bus path takes 100 + 50 = 150 frames, the direct path only 100, so the direct one waits
    // 50 more. The master chain adds 64, and both arrive in frame 214 as 1 + 2 = 3.
    EXPECT_EQ(delayOf(mix->tracks[0].delay), 50);
    EXPECT_EQ(delayOf(mix->tracks[0].sends[0].delay), 0);
    EXPECT_EQ(delayOf(mix->tracks[1].delay), 0);
    EXPECT_EQ(mix->latency, 150 + 64);
    const auto out = render(256, 32);
    for (std::size_t k = 0; k < 256; ++k)
        EXPECT_FLOAT_EQ(out.left[k], k == 214 ? 3.0f : 0.0f) << k;
}

TEST_F(Compensate, InaudibleTracksDoNotRaiseTheMasterLatency)
{
    const auto mix = publish(mixJson(
        1000, "[" + trackJson("[]", R"("audible": false, "chain": ["lat100"])") + "," + impulseTrack("") + "]"));
    // The silent track's 100 frames must not hold back the audible one, as nothing of it reaches
    // the master.
    EXPECT_EQ(mix->latency, 0);
    EXPECT_EQ(delayOf(mix->tracks[0].delay), 0);
    EXPECT_EQ(delayOf(mix->tracks[1].delay), 0);
}

TEST_F(Compensate, FailedSlotsCountNothing)
{
    const auto document = mixJson(1000, "[" + impulseTrack(R"("chain": ["lat64"])") + "," + impulseTrack("") + "]");
    EXPECT_EQ(publish(document)->latency, 64);
    // The plug-in throws out of a block: the slot has failed.
    fakeOf(*engine.slot("lat64")).throws = true;
    render(4, 4);
    // The same document is then published again: a failed slot counts as latency 0, so the other
    // track no longer has to wait.
    ASSERT_TRUE(engine.slot("lat64")->failed());
    EXPECT_EQ(publish(document)->latency, 0);
}

TEST_F(Compensate, CutsDelaysAtTenSeconds)
{
    const auto mix = publish(mixJson(1000, "[" + impulseTrack(R"("chain": ["huge"])") + "," + impulseTrack("") + "]"));
    // Ten seconds at 48000 are 480000 frames. Only the delay line is cut there; the reported
    // latency keeps the full 600000.
    EXPECT_EQ(delayOf(mix->tracks[1].delay), 480000);
    EXPECT_EQ(mix->latency, 600000);
}

TEST_F(Compensate, KeepsCachedLinesAcrossReadsWithIds)
{
    // Track 0 (64) and track 1 (0) send to bus 2 (own chain 50 or 100).
    const auto document = [&](bool ids, const char* busChain) {
        const auto id = [&](int value) { return ids ? R"(, "id": )" + std::to_string(value) : std::string(); };
        return mixJson(1000, "[" + impulseTrack(R"("chain": ["lat64"], "sends": [{"to": 2, "level": 1}])" + id(1)) + "," +
                                 impulseTrack(R"("sends": [{"to": 2, "level": 1}])" + id(2)) + "," +
                                 trackJson("[]", std::string(R"("bus": true, "chain": [")") + busChain + "\"]" + id(9)) +
                                 "]");
    };
    const auto first = publish(document(true, "lat50"));
    // The bus gets its input at frame 64, the latency of track 0, and delivers at 64 + 50 = 114.
    // Straight to the master, track 0 therefore waits 114 - 64 = 50 and track 1 the full 114,
    // while the send of track 1 waits 64 for the bus input.
    EXPECT_EQ(delayOf(first->tracks[0].delay), 50);
    EXPECT_EQ(delayOf(first->tracks[1].delay), 114);
    EXPECT_EQ(delayOf(first->tracks[1].sends[0].delay), 64);
    EXPECT_EQ(first->tracks[0].sends[0].delay, nullptr);
    EXPECT_EQ(engine.delays.size(), 3u);
    // The line of a send is found under the pair of the track's id and the bus's id, here 2 and 9.
    EXPECT_EQ(engine.delays.at({ 2, 9 }), first->tracks[1].sends[0].delay);

    const auto second = publish(document(true, "lat50"));
    EXPECT_EQ(second->tracks[0].delay, first->tracks[0].delay);
    EXPECT_EQ(second->tracks[1].delay, first->tracks[1].delay);
    EXPECT_EQ(second->tracks[1].sends[0].delay, first->tracks[1].sends[0].delay);

    // The bus now delivers at 164, so track 0 needs 100 instead of 50 and gets a new line. The
    // send still needs 64 and keeps its old one.
    const auto longer = publish(document(true, "lat100"));
    EXPECT_EQ(delayOf(longer->tracks[0].delay), 100);
    EXPECT_NE(longer->tracks[0].delay, first->tracks[0].delay);
    EXPECT_EQ(longer->tracks[1].sends[0].delay, first->tracks[1].sends[0].delay);

    // Tracks without ids cannot be recognised in the next mix, so they get new lines each time and
    // nothing stays in the map.
    const auto noIds = publish(document(false, "lat50"));
    const auto again = publish(document(false, "lat50"));
    EXPECT_NE(noIds->tracks[1].delay, again->tracks[1].delay);
    EXPECT_EQ(delayOf(again->tracks[1].sends[0].delay), 64);
    EXPECT_TRUE(engine.delays.empty());
}

TEST_F(Compensate, SendsToABusWithoutIdAndOneWithALargeIdKeepTheirOwnLines)
{
    // Track 0 sends to bus 3 (no id) and bus 4 (id 1000000003), each 64
    // frames late through another track: two paths, two lines.
    engine.putSlot("lat64b", fakeSlot(64));
    const auto mix = publish(mixJson(
        1000, "[" + impulseTrack(R"("id": 1, "sends": [{"to": 3, "level": 1}, {"to": 4, "level": 1}])") + "," +
                  impulseTrack(R"("chain": ["lat64"], "sends": [{"to": 3, "level": 1}])") + "," +
                  impulseTrack(R"("chain": ["lat64b"], "sends": [{"to": 4, "level": 1}])") + "," +
                  trackJson("[]", R"("bus": true)") + "," + trackJson("[]", R"("bus": true, "id": 1000000003)") + "]"));
    ASSERT_TRUE(missing.isEmpty());
    const auto& sends = mix->tracks[0].sends;
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(delayOf(sends[0].delay), 64);
    EXPECT_EQ(delayOf(sends[1].delay), 64);
    // The missing id of bus 3 must not lead to the same key as the large id of bus 4, or two sends
    // would write into one line.
    EXPECT_NE(sends[0].delay, sends[1].delay);
}

TEST_F(Compensate, CachedLinesKeepTheirAudioAcrossUpdates)
{
    const auto document = mixJson(1000, "[" + impulseTrack(R"("chain": ["lat64"])") + "," +
                                            impulseTrack(R"("id": 4, "gain": 2)") + "]");
    publish(document);
    // Frame 0 is silent because neither impulse has passed its 64 frames. After 40 of them both
    // are still under way when the mix is published again.
    auto out = render(40, 40); // the impulse of track 1 is inside its 64-sample line
    EXPECT_FLOAT_EQ(out.left[0], 0.0f);
    publish(document);
    // Both impulses leave their 64-sample paths 24 frames into the next block;
    // a fresh line would have lost track 1's.
    engine.renderBlock(25);
    // 64 - 40 = 24, so the impulses must come out at index 24 of this block, the last of its 25
    // frames, and not one frame earlier.
    EXPECT_FLOAT_EQ(engine.masterBuffer().getSample(0, 23), 0.0f);
    EXPECT_FLOAT_EQ(engine.masterBuffer().getSample(0, 24), 3.0f);
}
} // namespace
} // namespace vorn::test
