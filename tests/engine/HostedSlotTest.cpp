/*
 * Runs fake plug-ins in the chains of small mixes and checks what the engine does with them: how
 * it treats a failing or replaced slot, how it moves parameters, and which MIDI bytes an
 * instrument receives. Each test puts its slots into the engine under a name before it publishes a
 * mix that refers to that name. It then renders either offline or block by block after a transport
 * request, and reads the fake's records. Those records hold the last block only, so the MIDI
 * checks come straight after the renderBlock call they are about.
 */
#include "EngineFixture.h"
#include "FakeInstance.h"

namespace vorn::test
{
namespace
{
class HostedSlots : public EngineFixture
{
protected:
    // A constant 1.0 makes each output sample equal to the gain the chain applied.
    HostedSlots() { addAsset(1, 1, std::vector<float>(64, 1.0f)); }
};

using Bytes = std::vector<juce::uint8>;

TEST_F(HostedSlots, FailingSlotIsSkippedAndTheChainContinues)
{
    engine.putSlot("bad", fakeSlot(0));
    const auto slot = engine.slot("bad");
    fakeOf(*slot).throws = true;
    // The effect after the failing slot inverts the signal. An output of -1 therefore shows both
    // that the clip's 1.0 got past the failed slot unchanged and that the next item still ran.
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 64) + "]",
                                          R"("chain": ["bad", {"fx": "utility", "slot": "u", "params": {"width": 1, "invert": 3}}])") +
                              "]"));
    // Eight frames in blocks of four make two blocks; the second is where another call to the
    // failed slot would show in the count.
    const auto out = render(8, 4);
    EXPECT_EQ(out.left, std::vector<float>(8, -1.0f));
    EXPECT_TRUE(slot->failed());
    EXPECT_EQ(fakeOf(*slot).blocks, 1); // never called again once failed
}

TEST_F(HostedSlots, AReplacedSlotStaysKnownUnderItsNameUntilNoSnapshotHoldsIt)
{
    engine.putSlot("fx", fakeSlot(0));
    // A weak pointer, so that the test itself does not keep the slot alive and expired() below
    // tells whether the engine let go of it.
    const std::weak_ptr<EngineSlot> first = engine.slot("fx");
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 64) + "]", R"("chain": ["fx"])") + "]"));
    // putSlot returns the slot it displaced. That reference ends with this statement and does not
    // prolong the slot's life.
    EXPECT_EQ(engine.putSlot("fx", fakeSlot(0)), first.lock());
    const auto second = engine.slot("fx");

    // The playing snapshot still runs the first instance: the session must
    // still see it (prepared with the device, its failure reported).
    const auto named = [this] {
        std::vector<std::pair<std::string, EngineSlot*>> all;
        for (const auto& [name, slot] : engine.allSlots())
            all.emplace_back(name.toStdString(), slot.get());
        return all;
    };
    using Named = std::vector<std::pair<std::string, EngineSlot*>>;
    // The slot now in use comes first, then the displaced one under the same name.
    EXPECT_EQ(named(), (Named { { "fx", second.get() }, { "fx", first.lock().get() } }));

    // The empty mix takes the place of the snapshot that held the first slot. The release has to
    // follow it, because until then the slot is still in use.
    publish(mixJson(1000, "[]"));
    engine.releaseRetired(true);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(named(), (Named { { "fx", second.get() } }));
}

TEST_F(HostedSlots, AutomatesParametersOncePerBlock)
{
    engine.putSlot("fx", fakeSlot(0));
    const auto slot = engine.slot("fx");
    // The fake has a single parameter, at index 0. The curve for index 7 matches nothing and must
    // do no harm.
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 64) + "]",
                                          R"("chain": [{"vst": "fx", "automation": [{"values": [0.5, 0.25], "index": 0}, {"values": [1], "index": 7}]}])") +
                              "]"));
    // Four blocks run. The clip's 64 frames all lie in the first one, where the gain is 0.5; a
    // later block moves the parameter to 0.25, where it stays.
    const auto out = render(512, 128);
    EXPECT_FLOAT_EQ(out.left[0], 0.5f);
    EXPECT_FLOAT_EQ(out.left[63], 0.5f);
    EXPECT_FLOAT_EQ(fakeOf(*slot).level->get(), 0.25f);
}

TEST_F(HostedSlots, InstrumentGetsResetChaseAndNotes)
{
    engine.putSlot("synth", fakeSlot(0, true));
    auto& synth = fakeOf(*engine.slot("synth"));
    // Controllers 7 and 1 and a bend before the start, a note on at the start.
    const auto mix = publish(mixJson(
        100000, "[" + trackJson("[" + clipJson(1, 0, 64) + "]",
                                R"("chain": ["synth"], "midi": [[10, 176, 7, 100], [20, 177, 1, 5], [30, 224, 0, 80],)"
                                R"( [40, 176, 7, 90], [100, 144, 60, 100], [101, 192, 3, 0]])") +
                    "]"));
    TransportRequest start;
    start.playing = true;
    start.start = 100;
    engine.requestTransport(start);
    // The block covers 100 to 103, so it holds the note at 100 and the program change at 101. The
    // four events before 100 can only arrive as chased values.
    engine.renderBlock(4);

    std::vector<Bytes> expected;
    // Controller 123, all notes off, goes to each of the 16 channels before anything else.
    for (int channel = 0; channel < 16; ++channel)
        expected.push_back({ static_cast<juce::uint8>(0xB0 | channel), 123, 0 });
    // The controller reset and the centred bend (64 * 128 = 8192) go to channel 0 alone, although
    // the track also has an event on channel 1.
    expected.push_back({ 0xB0, 121, 0 });
    expected.push_back({ 0xE0, 0, 64 });
    // Chased controllers are ordered by number, not by time, so 1 comes before 7. Controller 7 has
    // the value 90 from sample 40, which replaced the 100 from sample 10. The bend follows the
    // controllers.
    expected.push_back({ 0xB1, 1, 5 });
    expected.push_back({ 0xB0, 7, 90 });
    expected.push_back({ 0xE0, 0, 80 });
    expected.push_back({ 0x90, 60, 100 });
    // A program change has one data byte, so the last number of its event is not sent.
    expected.push_back({ 0xC0, 3 });
    EXPECT_EQ(synth.lastMidi, expected);

    // The next block carries no reset; a panic adds sustain and sound off.
    engine.renderBlock(4);
    EXPECT_TRUE(synth.lastMidi.empty());
    engine.panicRequest.store(true);
    engine.renderBlock(4);
    ASSERT_GE(synth.lastMidi.size(), 48u);
    EXPECT_EQ(synth.lastMidi[0], (Bytes { 0xB0, 123, 0 }));
    EXPECT_EQ(synth.lastMidi[1], (Bytes { 0xB0, 64, 0 }));
    EXPECT_EQ(synth.lastMidi[2], (Bytes { 0xB0, 120, 0 }));
    // A panic sends three messages per channel, grouped by channel, so channel 15 ends at index 15
    // * 3 + 2 = 47.
    EXPECT_EQ(synth.lastMidi[47], (Bytes { 0xBF, 120, 0 }));
    EXPECT_EQ(synth.lastMidi[48], (Bytes { 0xB0, 121, 0 }));
    EXPECT_EQ(mix->tracks[0].clips.size(), 1u); // clips are ignored on instrument tracks
}

TEST_F(HostedSlots, MutedInstrumentFeedingAKeyKeepsPlaying)
{
    // A muted instrument that only triggers a side-chain: its notes are
    // played and not cut by an all-notes-off in every block; a muted one
    // that feeds nothing (no key, or a key no effect listens to) is silenced
    // every block.
    struct Case
    {
        const char* extra;
        const char* master;
        bool plays;
    };
    const Case cases[] = {
        { R"(, "key": true)", R"("master": {"chain": [{"fx": "gate", "slot": "g", "key": 0}]})", true },
        { R"(, "key": true)", "", false },
        { "", "", false },
    };
    for (const auto& c : cases)
    {
        // Each case gets a new instance, and the reference is fetched after the swap so that it
        // does not point to the displaced one.
        engine.putSlot("synth", fakeSlot(0, true));
        auto& synth = fakeOf(*engine.slot("synth"));
        // The note is at 6, outside the first block's frames 0 to 3, which keeps it apart from the
        // reset at the start.
        publish(mixJson(100000, "[" + trackJson("[]", std::string(R"("audible": false, "chain": ["synth"], "midi": [[6, 144, 60, 100]])") +
                                                           c.extra) +
                                    "]", c.master));
        TransportRequest start;
        start.playing = true;
        engine.requestTransport(start);
        engine.renderBlock(4); // the start: a reset
        engine.renderBlock(4); // frames 4 .. 7: the note
        const std::vector<Bytes> note { { 0x90, 60, 100 } };
        if (c.plays)
            EXPECT_EQ(synth.lastMidi, note) << c.extra << c.master;
        else
            EXPECT_EQ(synth.lastMidi.size(), 16u) << "all-notes-off on every channel, no note" << c.extra;
    }
}

TEST_F(HostedSlots, LoopWrapResetsTheInstrument)
{
    engine.putSlot("synth", fakeSlot(0, true));
    auto& synth = fakeOf(*engine.slot("synth"));
    publish(mixJson(100000, "[" + trackJson("[]", R"("chain": ["synth"], "midi": [[1002, 144, 64, 90]])") + "]"));
    TransportRequest loop;
    loop.playing = true;
    loop.start = 1970;
    loop.loop = true;
    loop.loopStart = 1000;
    loop.loopEnd = 2000;
    engine.requestTransport(loop);
    engine.renderBlock(16); // 1970..1985: the start resets
    engine.renderBlock(16); // 1986..1999, then wraps to 1000, 1001: the loop resets
    // 16 all-notes-off messages, the controller reset and the centred bend make 18. The note at
    // 1002 lies before the block's first position, 1986, but notes are not chased and it adds
    // nothing.
    ASSERT_EQ(synth.lastMidi.size(), 18u);
    EXPECT_EQ(synth.lastMidi[15], (Bytes { 0xBF, 123, 0 }));
    EXPECT_EQ(synth.lastMidi[16], (Bytes { 0xB0, 121, 0 }));
    EXPECT_EQ(synth.lastMidi[17], (Bytes { 0xE0, 0, 64 }));
    engine.renderBlock(16); // 1002..: the note, no reset
    EXPECT_EQ(synth.lastMidi, (std::vector<Bytes> { { 0x90, 64, 90 } }));
}

TEST_F(HostedSlots, DenseBlockOverALoopWrapReachesTheInstrumentWhole)
{
    // 500 notes just before the loop's end, 3000 controllers just after its
    // start: one block plays both, after the wrap's reset, none lost.
    engine.putSlot("synth", fakeSlot(0, true));
    auto& synth = fakeOf(*engine.slot("synth"));
    std::string events;
    for (int i = 0; i < 500; ++i)
        events += "[1990, 144, " + std::to_string(i % 128) + ", 100], ";
    // These come after the notes in the text but before them in time, so the reader has to sort
    // them. Events at the same sample keep their order, which the checks on the last value rely
    // on.
    for (int i = 0; i < 3000; ++i)
        events += "[1005, 176, 1, " + std::to_string(i % 128) + "], ";
    // This event lies past the block's last frame, 1043, and must not be in the count.
    events += "[1100, 128, 60, 0]";
    publish(mixJson(100000, "[" + trackJson("[]", R"("chain": ["synth"], "midi": [)" + events + "]") + "]"));
    TransportRequest loop;
    loop.playing = true;
    loop.start = 1980;
    loop.loop = true;
    loop.loopStart = 1000;
    loop.loopEnd = 2000;
    engine.requestTransport(loop);
    engine.renderBlock(64); // 1980..1999, then 1000..1043

    // The start and the wrap fall into the same block, yet there is one reset: 16 all-notes-off
    // messages, then the controller reset, the bend and one chased controller. The chased value is
    // 2999 % 128 = 55, from the last event at 1005, which lies before the start at 1980.
    ASSERT_EQ(synth.lastMidi.size(), 16u + 3u + 500u + 3000u);
    EXPECT_EQ(synth.lastMidi[16], (Bytes { 0xB0, 121, 0 }));
    EXPECT_EQ(synth.lastMidi[18], (Bytes { 0xB0, 1, 2999 % 128 })); // chased
    EXPECT_EQ(synth.lastMidi[19], (Bytes { 0x90, 0, 100 }));
    EXPECT_EQ(synth.lastMidi[518], (Bytes { 0x90, 499 % 128, 100 }));
    // The notes take the indices 19 to 518, so the first controller after the wrap is at 519.
    EXPECT_EQ(synth.lastMidi[519], (Bytes { 0xB0, 1, 0 }));
    EXPECT_EQ(synth.lastMidi.back(), (Bytes { 0xB0, 1, 2999 % 128 }));
}

TEST_F(HostedSlots, LoopWrapChasesTheLastValuesByControllerNumber)
{
    // A note held across the wrap; before it volume on two channels (one
    // entry per controller number: the later one), modulation and a bend.
    engine.putSlot("synth", fakeSlot(0, true));
    auto& synth = fakeOf(*engine.slot("synth"));
    publish(mixJson(100000, "[" + trackJson("[]", R"("chain": ["synth"], "midi": [[1100, 176, 7, 100], [1200, 177, 7, 50],)"
                                                  R"( [1300, 225, 0, 10], [1400, 176, 1, 3], [1500, 144, 60, 100],)"
                                                  R"( [2500, 128, 60, 0]])") +
                                "]"));
    TransportRequest loop;
    loop.playing = true;
    loop.start = 1970;
    loop.loop = true;
    loop.loopStart = 1000;
    loop.loopEnd = 2000;
    engine.requestTransport(loop);
    engine.renderBlock(16);
    engine.renderBlock(16); // wraps: chases what lies before the block's first position
    // 16 all-notes-off messages, the reset pair and three chased values make 21. The block begins
    // at 1986, so the events up to 1500 count as past although the loop jumps back to 1000. The
    // note held since 1500 is not sent again.
    ASSERT_EQ(synth.lastMidi.size(), 21u);
    EXPECT_EQ(synth.lastMidi[16], (Bytes { 0xB0, 121, 0 }));
    EXPECT_EQ(synth.lastMidi[17], (Bytes { 0xE0, 0, 64 }));
    EXPECT_EQ(synth.lastMidi[18], (Bytes { 0xB0, 1, 3 }));
    // Volume was set to 100 on channel 0 and later to 50 on channel 1. With one entry per
    // controller number only the later one is left, on its own channel.
    EXPECT_EQ(synth.lastMidi[19], (Bytes { 0xB1, 7, 50 }));
    EXPECT_EQ(synth.lastMidi[20], (Bytes { 0xE1, 0, 10 }));
}

TEST_F(HostedSlots, InstrumentTracksIgnoreClipsAndBusInput)
{
    engine.putSlot("synth", fakeSlot(0, true));
    // Track 0 feeds track 1, a bus that holds an instrument and has a clip of its own. The fake
    // passes its input through, so zeros at the output show that neither signal reached it.
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 64) + "]", R"("output": 1)") + "," +
                              trackJson("[" + clipJson(1, 0, 64) + "]", R"("bus": true, "chain": ["synth"])") + "]"));
    const auto out = render(8, 8);
    EXPECT_EQ(out.left, std::vector<float>(8, 0.0f));
}

TEST_F(HostedSlots, LaterItemsAndTheMasterGetNoMidi)
{
    engine.putSlot("a", fakeSlot(0));
    engine.putSlot("b", fakeSlot(0));
    engine.putSlot("m", fakeSlot(0));
    publish(mixJson(1000, "[" + trackJson("[]", R"("chain": ["a", "b"], "midi": [[0, 144, 60, 100]])") + "]",
                    R"("master": {"chain": ["m"]})"));
    TransportRequest start;
    start.playing = true;
    engine.requestTransport(start);
    engine.renderBlock(4);
    EXPECT_EQ(fakeOf(*engine.slot("a")).lastMidi.size(), 0u); // not an instrument: no generation
    EXPECT_TRUE(fakeOf(*engine.slot("b")).lastMidi.empty());
    EXPECT_TRUE(fakeOf(*engine.slot("m")).lastMidi.empty());
    // The count shows that the master's slot did run, so its empty MIDI record is not the result
    // of being skipped.
    EXPECT_EQ(fakeOf(*engine.slot("m")).blocks, 1);
}
} // namespace
} // namespace vorn::test
