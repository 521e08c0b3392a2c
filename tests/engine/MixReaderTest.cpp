/*
 * Checks how a mix document becomes a snapshot: which documents are refused and with which
 * message, and what is clamped, dropped or resolved in those that are accepted. Refusals go
 * through `failure`, which calls readMix alone and leaves the engine's current mix as it is.
 * Accepted documents go through publish, and the tests then read the tracks, chains and curves of
 * the returned mix. Names that cannot be resolved are no refusal: they are collected in `missing`
 * while the rest is built.
 */
#include "EngineFixture.h"

#include "FailureOf.h"

namespace vorn::test
{
namespace
{
class MixReader : public EngineFixture
{
protected:
    // The asset has 8 frames; the offset and length limits in the refusal cases follow from that.
    MixReader() { addAsset(1, 1, std::vector<float>(8, 0.5f)); }

    std::string failure(const juce::var& document)
    {
        return failureOf([&] { readMix(engine, document, missing); });
    }
};

// A juce::var that holds an object shares it, so setting a property through a const reference
// changes the document the object belongs to.
void setMember(const juce::var& container, const char* name, juce::var value)
{
    container.getDynamicObject()->setProperty(name, value);
}

// Void elements would themselves be refused if they were read as tracks, clips or events, so a
// message about the list shows that its size was checked first.
juce::var manyVoids(int count)
{
    juce::Array<juce::var> values;
    values.resize(count);
    return values;
}

TEST_F(MixReader, RefusesInvalidDocumentsWithTheFirstFailingCheck)
{
    const auto track = [](const std::string& extra) { return "[" + trackJson("[]", extra) + "]"; };
    // The asset is fixed at 1, which exists, so a case fails on the members it passes in.
    const auto clip = [](const std::string& members) {
        return std::string("[") + R"({"clips": [{"asset": 1, )" + members + R"(}], "gain": 1, "pan": 0, "audible": true})" + "]";
    };
    struct Case
    {
        std::string document;
        std::string message;
    };
    // Many documents have more than one fault, and the message fixes the order of the checks:
    // {"sampleRate": "48000"} also lacks a tempo, but the rate is reported. Clips are held against
    // the 8 frames of the asset: offset 8 leaves nothing to play, and offset 2 leaves 6 frames, so
    // length 7 is refused. A fade may not be longer than its clip, so 5 fails with length 4.
    const Case cases[] = {
        { R"({"sampleRate": 7999, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 0, "tracks": []})",
          "Out-of-range/nonfinite number: sampleRate" },
        { R"({"sampleRate": "48000"})", "Expected number: sampleRate" },
        { R"({"sampleRate": 48000, "timeSig": {"num": 4, "den": 4}})", "Missing field: tempo" },
        { R"({"sampleRate": 48000, "tempo": 1001})", "Out-of-range/nonfinite number: tempo" },
        { R"({"sampleRate": 48000, "tempo": 120, "timeSig": 3})", "Expected a JSON object" },
        { R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 65, "den": 4}})",
          "Out-of-range/nonfinite number: num" },
        { R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 0}})",
          "Out-of-range/nonfinite number: den" },
        { R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 1.5})",
          "Expected integer: length" },
        { R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 8192000001})",
          "Out-of-range/nonfinite number: length" },
        { R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 0})",
          "Missing field: tracks" },
        { mixJson(0, "{}"), "Invalid tracks" },
        { mixJson(0, R"([{"clips": [{"asset": -1}], "gain": 1, "pan": 0, "audible": true}])"),
          "Out-of-range/nonfinite number: asset" },
        { mixJson(0, clip(R"("start": -1, "offset": 0, "length": 1, "fadeIn": 0, "fadeOut": 0, "gain": 1)")),
          "Out-of-range/nonfinite number: start" },
        { mixJson(0, clip(R"("start": 0, "offset": 8, "length": 1, "fadeIn": 0, "fadeOut": 0, "gain": 1)")),
          "Out-of-range/nonfinite number: offset" },
        { mixJson(0, clip(R"("start": 0, "offset": 2, "length": 7, "fadeIn": 0, "fadeOut": 0, "gain": 1)")),
          "Out-of-range/nonfinite number: length" },
        { mixJson(0, clip(R"("start": 0, "offset": 0, "length": 4, "fadeIn": 5, "fadeOut": 0, "gain": 1)")),
          "Out-of-range/nonfinite number: fadeIn" },
        { mixJson(0, clip(R"("start": 0, "offset": 0, "length": 4, "fadeIn": 0, "fadeOut": 5, "gain": 1)")),
          "Out-of-range/nonfinite number: fadeOut" },
        { mixJson(0, clip(R"("start": 0, "offset": 0, "length": 4, "fadeIn": 0, "fadeOut": 0, "gain": 17)")),
          "Out-of-range/nonfinite number: gain" },
        { mixJson(0, clip(R"("start": 0, "offset": 0, "length": 4, "fadeIn": 0, "fadeOut": 0)")),
          "Missing field: gain" },
        { mixJson(0, R"([{"clips": [], "pan": 0, "audible": true}])"), "Missing field: gain" },
        { mixJson(0, R"([{"gain": 1, "pan": 1.5, "audible": true}])"), "Out-of-range/nonfinite number: pan" },
        { mixJson(0, track(R"("automation": {"gain": []})")), "Invalid automation curve" },
        { mixJson(0, R"([{"gain": 1, "pan": 0}])"), "Missing field: audible" },
        { mixJson(0, track(R"("id": -1)")), "Out-of-range/nonfinite number: id" },
        { mixJson(0, track(R"("output": -2)")), "Out-of-range/nonfinite number: output" },
        { mixJson(0, track(R"("sends": [{"level": 1}])")), "Missing field: to" },
        { mixJson(0, track(R"("sends": [{"to": 1, "level": 4.5}])")), "Out-of-range/nonfinite number: level" },
        { mixJson(0, track(R"("midi": [[0, 240, 0, 0]])")), "Invalid MIDI event" },
        { mixJson(0, track(R"("midi": [[-1, 144, 60, 100]])")), "Invalid MIDI event" },
        { mixJson(0, track(R"("midi": [[0, 144, 60]])")), "Invalid MIDI event" },
        { mixJson(0, track(R"("midi": [5])")), "Invalid MIDI event" },
        { mixJson(0, track(R"("chain": [{"fx": "nonesuch", "slot": "a"}])")), "Unknown built-in effect" },
        { mixJson(0, track(R"("chain": [{"slot": "a"}])")), "Missing field: fx" },
        { mixJson(0, track(R"("chain": [{"fx": "utility"}])")), "Missing field: slot" },
        { mixJson(0, track(R"("chain": [3])")), "Expected a JSON object" },
        { mixJson(0, track(R"("chain": [{"fx": "utility", "slot": "a", "params": {"gain": "x"}, "key": 1000001}])")),
          "Out-of-range/nonfinite number: key" },
        { mixJson(0, track(R"("chain": [{"fx": "utility", "slot": "a", "automation": [{"param": "gain", "values": []}]}])")),
          "Invalid automation curve" },
        { mixJson(0, track(R"("chain": [{"fx": "utility", "slot": "a", "automation": [{"values": [1]}]}])")),
          "Missing field: param" },
        { mixJson(0, "[]", R"("master": {"automation": {"gain": {}}})"), "Invalid automation curve" },
        { mixJson(0, "[]", R"("master": {"chain": [{"fx": "limiter", "slot": "m", "key": -2}]})"),
          "Out-of-range/nonfinite number: key" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(json(c.document)), c.message) << c.document;
}

TEST_F(MixReader, InvalidDocumentLeavesTheCurrentMixPlaying)
{
    addAsset(2, 1, std::vector<float>(64, 0.25f));
    // The clip uses all 64 frames of the asset. The next document asks for 65 and is refused for
    // that one frame.
    const auto playing = publish(mixJson(1000, "[" + trackJson("[" + clipJson(2, 0, 64) + "]") + "]"));
    EXPECT_EQ(failure(json(mixJson(1000, "[" + trackJson("[" + clipJson(2, 0, 65) + "]") + "]"))),
              "Out-of-range/nonfinite number: length");
    // The same snapshot object must still be current, not an equal copy, and the render below
    // shows that it still sounds.
    EXPECT_EQ(engine.currentMix(), playing);
    const auto out = render(4, 4);
    EXPECT_EQ(out.left, std::vector<float>(4, 0.25f));
}

TEST_F(MixReader, RefusesOversizedLists)
{
    auto tooManyTracks = json(mixJson(0, "[]"));
    tooManyTracks.getDynamicObject()->setProperty("tracks", manyVoids(100001));
    EXPECT_EQ(failure(tooManyTracks), "Invalid tracks");

    for (const auto& [member, count, message] :
         { std::tuple<const char*, int, const char*> { "clips", 100001, "Too many clips" },
           { "midi", 2000001, "Too many MIDI events" } })
    {
        auto document = json(mixJson(0, "[" + trackJson("[]") + "]"));
        // This var shares the track object inside `document`, so the list set on it is seen when
        // the document is read.
        const auto trackObject = document["tracks"][0];
        setMember(trackObject, member, manyVoids(count));
        // Reading stops at the oversized list, so the two cases do not need the rest of the track
        // to make sense.
        EXPECT_EQ(failure(document), message);
    }
}

TEST_F(MixReader, KeepsOnlyRoutingToLaterBusTracks)
{
    // Track 0 sends everywhere; only tracks 2 (bus) and 3 (bus) are later buses.
    const auto mix = publish(mixJson(
        0, "[" + trackJson("[]", R"("output": 1, "sends": [{"to": 0, "level": 1}, {"to": 1, "level": 1}, )"
                                 R"({"to": 3, "level": 0.5}, {"to": 9, "level": 1}, {"to": 2, "level": 0.25, "pre": true}])") +
               "," + trackJson("[]", R"("output": 0)") + "," + trackJson("[]", R"("bus": true, "output": 2)") +
               "," + trackJson("[]", R"("bus": true, "output": 3)") + "]"));
    ASSERT_EQ(mix->tracks.size(), 4u);
    EXPECT_EQ(mix->tracks[0].output, -1); // track 1 is no bus
    EXPECT_EQ(mix->tracks[1].output, -1); // earlier track
    EXPECT_EQ(mix->tracks[2].output, -1); // itself
    EXPECT_EQ(mix->tracks[3].output, -1);
    // Of the five sends, 0 is the track itself, 1 is no bus and 9 does not exist. The two that
    // remain keep the order of the document, so the one to track 3 comes before the one to track
    // 2.
    ASSERT_EQ(mix->tracks[0].sends.size(), 2u);
    EXPECT_EQ(mix->tracks[0].sends[0].to, 3);
    EXPECT_FLOAT_EQ(mix->tracks[0].sends[0].level, 0.5f);
    EXPECT_FALSE(mix->tracks[0].sends[0].pre);
    EXPECT_EQ(mix->tracks[0].sends[1].to, 2);
    EXPECT_TRUE(mix->tracks[0].sends[1].pre);
    // A bus index counts buffers, not tracks: tracks 2 and 3 use buffers 0 and 1. Both have a
    // buffer because track 0 sends to them.
    EXPECT_EQ(mix->tracks[2].busIndex, 0);
    EXPECT_EQ(mix->tracks[3].busIndex, 1);
    EXPECT_EQ(mix->busBuffers.size(), 2u);
    EXPECT_EQ(mix->busBuffers[0]->getNumSamples(), routeBufferFrames);
}

TEST_F(MixReader, CollectsUnresolvedNamesAndBuildsTheRest)
{
    // Asset 7 was never added, and neither slot name was put into the engine. Only the middle clip
    // and the utility effect can be built.
    const auto mix = publish(mixJson(
        100, "[" + trackJson("[" + clipJson(7, 0, 1) + "," + clipJson(1, 0, 2) + "," + clipJson(7, 5, 1) + "]",
                             R"("chain": ["lostVst", {"vst": "otherVst", "automation": [{"values": [2], "index": 0}]},)"
                             R"( {"fx": "utility", "slot": "u"}])") +
                 "]"));
    // There is one entry per use, so the two clips of asset 7 give "asset" twice. Clips are listed
    // before the chain, and a slot is reported under its name whether it is written as plain text
    // or as an object.
    EXPECT_EQ(missing.joinIntoString(","), "asset,asset,lostVst,otherVst");
    ASSERT_EQ(mix->tracks[0].clips.size(), 1u);
    // Length 2 identifies the survivor as the clip of asset 1, since the other two have length 1.
    EXPECT_EQ(mix->tracks[0].clips[0].length, 2);
    ASSERT_EQ(mix->tracks[0].chain.size(), 1u);
    EXPECT_NE(mix->tracks[0].chain[0].fx, nullptr);
}

TEST_F(MixReader, ReadsFaderMidiAndTheBalanceLaw)
{
    // The first track tests conversion: a numeric `audible`, numbers too large for a MIDI byte,
    // and events out of time order. The second has curve values beyond the allowed range.
    const auto mix = publish(mixJson(
        0, std::string("[") + R"({"gain": 2, "pan": 0.25, "audible": 0, "id": 5, "midi": [[10, 400, 60, 200], [3, 176, 7, 100], [10, 128, 60, 0], [3, 192, 5, 0]]},)" +
               R"({"gain": 2, "pan": -0.5, "audible": true, "automation": {"gain": [-2, 20], "pan": [3]}}])"));
    const auto& first = mix->tracks[0];
    // Pan lowers the opposite side and leaves the other at the full gain: at 0.25 the left is 2 *
    // (1 - 0.25) = 1.5 and the right stays 2. For the second track, -0.5 gives 2 on the left and 1
    // on the right.
    EXPECT_FLOAT_EQ(first.leftGain, 1.5f);
    EXPECT_FLOAT_EQ(first.rightGain, 2.0f);
    EXPECT_FALSE(first.audible);
    EXPECT_EQ(first.id, 5);
    ASSERT_EQ(first.midi.size(), 4u);
    // Events are sorted by sample, and those at the same sample keep their order, so the note on
    // at 10 stays ahead of the note off. Too large values keep their low bits: status 400 - 256 =
    // 144, which is 0x90, and velocity 200 - 128 = 72.
    const int expected[4][4] = { { 3, 0xB0, 7, 100 }, { 3, 0xC0, 5, 0 }, { 10, 0x90, 60, 72 }, { 10, 0x80, 60, 0 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(first.midi[i].sample, expected[i][0]);
        EXPECT_EQ(first.midi[i].status, expected[i][1]);
        EXPECT_EQ(first.midi[i].data1, expected[i][2]);
        EXPECT_EQ(first.midi[i].data2, expected[i][3]);
    }
    const auto& second = mix->tracks[1];
    EXPECT_FLOAT_EQ(second.leftGain, 2.0f);
    EXPECT_FLOAT_EQ(second.rightGain, 1.0f);
    // Curve values are clamped where the plain fields would be refused: gain -2 becomes 0 and 20
    // becomes 16, and pan 3 becomes 1.
    EXPECT_EQ(second.gainCurve->values, (std::vector<float> { 0.0f, 16.0f }));
    EXPECT_EQ(second.panCurve->values, (std::vector<float> { 1.0f }));
}

TEST_F(MixReader, AcceptsEdgeDocuments)
{
    // The tempo map is read leniently, unlike the rest of the document: an entry that is not a
    // list of three is dropped, and numbers that are too small are raised. The beat unit 3 shows
    // that a denominator need not be a power of two.
    const auto mix = publish(R"({"sampleRate": 44100, "tempo": 90, "timeSig": {"num": 5, "den": 3}, "length": 0, "tracks": [],
        "tempoMap": {"tempos": [[0, 0.5, 0], [1, 2], "x", [48000, "fast", 4]], "meters": [[0, 0, -3], [8, 7, 8, 1]]}})");
    EXPECT_TRUE(mix->tracks.empty());
    EXPECT_EQ(mix->timeSigDen, 3);
    EXPECT_EQ(mix->length, 0);
    // [1, 2] and "x" are dropped. The tempo 0.5 is raised to 1, and "fast", which is no number,
    // also ends up as 1 while its entry keeps the start quarter 4.
    ASSERT_EQ(mix->tempos.size(), 2u);
    EXPECT_EQ(mix->tempos[0].bpm, 1.0);
    EXPECT_EQ(mix->tempos[1].bpm, 1.0);
    EXPECT_EQ(mix->tempos[1].startQuarter, 4.0);
    // The meter with four members is dropped. In the other one 0 and -3 are both raised to 1.
    ASSERT_EQ(mix->meters.size(), 1u);
    EXPECT_EQ(mix->meters[0].num, 1);
    EXPECT_EQ(mix->meters[0].den, 1);
}

TEST_F(MixReader, MapsEffectKeysToEarlierTracksOnly)
{
    // The key is part of the slot name, so the four effects in the track's chain have four
    // different slots.
    const auto effect = [](int key) {
        return R"({"fx": "compressor", "slot": "c)" + std::to_string(key) + R"(", "key": )" + std::to_string(key) + "}";
    };
    const auto mix = publish(mixJson(
        0, "[" + trackJson("[]", R"("key": true)") + "," + trackJson("[]") + "," +
               trackJson("[]", R"("key": true, "chain": [)" + effect(0) + "," + effect(1) + "," + effect(2) + "," +
                                   effect(3) + "]") +
               "]",
        R"("master": {"chain": [)" + effect(2) + "," + effect(1) + "," + effect(3) + "," + effect(-1) + "]}"));
    const auto& chain = mix->tracks[2].chain;
    // Key indices count buffers, not tracks, so track 2 gets 1 because track 1 has no key. Its
    // buffer exists because the master chain listens to it.
    EXPECT_EQ(mix->tracks[0].keyIndex, 0);
    EXPECT_EQ(mix->tracks[2].keyIndex, 1);
    EXPECT_EQ(chain[0].key, 0);  // earlier track with a key buffer
    EXPECT_EQ(chain[1].key, -1); // earlier track without one
    EXPECT_EQ(chain[2].key, -1); // itself
    EXPECT_EQ(chain[3].key, -1); // later track
    const auto& master = mix->masterChain;
    // The master runs after the tracks, so it may listen to track 2, which the chain of track 2
    // itself may not. The document's track number 2 becomes buffer 1.
    EXPECT_EQ(master[0].key, 1);
    EXPECT_EQ(master[1].key, -1);
    // The mix has three tracks, so key 3 names none of them and becomes -1, the value for no key.
    EXPECT_EQ(master[2].key, -1);
    EXPECT_EQ(master[3].key, -1);
}
} // namespace
} // namespace vorn::test
