/*
 * Renders small mixes in blocks and compares samples, meters, peaks and key buffers with values
 * worked out by hand. Each test sets the engine's options first, builds the mix as JSON text,
 * publishes it and then renders. Overlapping, faded clips are checked against referenceClips, a
 * plain frame-by-frame calculation that reads the same parsed clips as the engine.
 */
#include "EngineFixture.h"

namespace vorn::test
{
namespace
{
class Render : public EngineFixture
{
protected:
    Render()
    {
        // Samples are stored channel after channel: asset 3 has 1, 2, 3 on the left and 4, 5, 6 on
        // the right, and asset 4 has channels of constant 1, 10 and 5.
        addAsset(1, 1, { 1, 2, 3, 4, 5, 6, 7, 8 });
        addAsset(2, 1, { 1, 1, 1, 1 });
        addAsset(3, 2, { 1, 2, 3, 4, 5, 6 });
        addAsset(4, 3, { 1, 1, 1, 10, 10, 10, 5, 5, 5 });
        addAsset(5, 1, std::vector<float>(1024, 1.0f));
    }

    Stereo renderTracks(std::int64_t frames, int block, const std::string& tracks, const std::string& extra = "",
                        std::int64_t length = 100000)
    {
        // The default length of 100000 lies far beyond the short renders, so the end of the mix
        // matters only to tests that pass their own.
        publish(mixJson(length, tracks, extra));
        EXPECT_TRUE(missing.isEmpty());
        return render(frames, block);
    }
};

std::vector<float> constant(std::size_t count, float value)
{
    return std::vector<float>(count, value);
}

TEST_F(Render, PlacesClipsWithOffsetsInEveryBlockLength)
{
    for (int block : { 1, 3, 4, 16 })
    {
        const auto out = renderTracks(10, block, "[" + trackJson("[" + clipJson(1, 3, 4, 2) + "]") + "]");
        expectSamples(out.left, { 0, 0, 0, 3, 4, 5, 6, 0, 0, 0 });
        expectSamples(out.right, out.left);
    }
}

TEST_F(Render, FadesMultiplyLinearly)
{
    // Both fades span the whole clip, so their factors multiply: 1/4 * 3/4 = 0.1875 one frame in,
    // 2/4 * 2/4 = 0.25 at the middle. The fade-in starts at 0.
    const auto out = renderTracks(6, 4, "[" + trackJson("[" + clipJson(2, 1, 4, 0, 4, 4) + "]") + "]");
    expectSamples(out.left, { 0, 0, 0.1875f, 0.25f, 0.1875f, 0 });
}

TEST_F(Render, ResamplesWhenTheDeviceRateDiffers)
{
    // Twice the mix's rate makes each frame advance half a sample. The last value, at position
    // 3.5, is (4 + 5) / 2 = 4.5: interpolation reads the asset's next sample although the clip
    // ends before it.
    engine.deviceSampleRate = 96000.0;
    const auto out = renderTracks(10, 4, "[" + trackJson("[" + clipJson(1, 0, 4) + "]") + "]");
    expectSamples(out.left, { 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 0, 0 });
}

TEST_F(Render, FoldsChannelsToStereo)
{
    const auto stereo = renderTracks(4, 4, "[" + trackJson("[" + clipJson(3, 0, 3) + "]") + "]");
    expectSamples(stereo.left, { 1, 2, 3, 0 });
    expectSamples(stereo.right, { 4, 5, 6, 0 });
    // The left is the mean of channels 0 and 2, (1 + 5) / 2 = 3; the right is channel 1 alone.
    const auto three = renderTracks(3, 4, "[" + trackJson("[" + clipJson(4, 0, 3) + "]") + "]");
    expectSamples(three.left, { 3, 3, 3 });
    expectSamples(three.right, { 10, 10, 10 });
}

TEST_F(Render, AppliesTheBalanceLaw)
{
    struct Case
    {
        const char* fader;
        float left;
        float right;
    };
    // Pan lowers just the side it turns away from: at gain 0.5 and pan 0.25 the left is 0.5 * 0.75
    // = 0.375 and the right stays 0.5.
    const Case cases[] = {
        { R"("gain": 2, "pan": 1)", 0.0f, 2.0f },
        { R"("gain": 2, "pan": -0.5)", 2.0f, 1.0f },
        { R"("gain": 0.5, "pan": 0.25)", 0.375f, 0.5f },
    };
    for (const auto& c : cases)
    {
        const auto tracks = std::string(R"([{"clips": [)") + clipJson(2, 0, 4) + "], " + c.fader + R"(, "audible": true}])";
        const auto out = renderTracks(4, 4, tracks);
        expectSamples(out.left, constant(4, c.left));
        expectSamples(out.right, constant(4, c.right));
    }
}

TEST_F(Render, InterpolatesGainAndPanCurvesPerFrame)
{
    // Curve points lie 256 frames apart and the last value holds: at frame 384 the pan is 0.5,
    // from 512 on it is 1. Blocks of 100 do not line up with the points, so a gain fixed per block
    // would fail.
    const auto out = renderTracks(
        1024, 100,
        "[" + trackJson("[" + clipJson(5, 0, 1024) + "]", R"("automation": {"gain": [0, 1, 1, 1], "pan": [0, 0, 1]})") + "]");
    for (int k : { 0, 64, 128, 255, 256, 384, 600, 700, 1000 })
    {
        const double g = k < 256 ? k / 256.0 : 1.0;
        const double p = k < 256 ? 0.0 : std::min(1.0, (k - 256) / 256.0);
        EXPECT_NEAR(out.left[static_cast<std::size_t>(k)], g * (1.0 - p), 1e-6) << k;
        EXPECT_NEAR(out.right[static_cast<std::size_t>(k)], g, 1e-6) << k;
    }
}

TEST_F(Render, RoutesOutputsAndSendsThroughBuses)
{
    // Track 0 (gain 2) into bus 2; track 1 muted, pre send 0.5 to bus 2 and post
    // send 0.25 to bus 3; bus 2 (gain 0.5) into bus 3; bus 3 to the master.
    const auto tracks =
        "[" + trackJson("[" + clipJson(2, 0, 4) + "]", R"("gain": 2, "output": 2)") + "," +
        R"({"clips": [)" + clipJson(1, 0, 4) +
        R"(], "gain": 3, "pan": 0, "audible": false, "sends": [{"to": 2, "level": 0.5, "pre": true}, {"to": 3, "level": 0.25}]},)" +
        R"({"gain": 0.5, "pan": 0, "audible": true, "bus": true, "output": 3},)" +
        R"({"gain": 1, "pan": -1, "audible": true, "bus": true}])";
    // For source sample 1, bus 2 carries 2 + 0.5 = 2.5 and bus 3 gives 1.25 + 0.75 = 2. Both sends
    // work although the track is muted, and just the post send includes its gain of 3.
    const auto mix = publish(mixJson(100000, tracks));
    const auto out = render(4, 4);
    for (int k = 0; k < 4; ++k)
    {
        const float source = static_cast<float>(k + 1);
        const float bus2 = 2.0f + 0.5f * source;            // track 0 at gain 2, pre send of track 1
        const float bus3 = 0.5f * bus2 + 0.25f * 3 * source; // bus 2 at gain 0.5, post send at gain 3
        EXPECT_NEAR(out.left[static_cast<std::size_t>(k)], bus3, 1e-6);
        EXPECT_NEAR(out.right[static_cast<std::size_t>(k)], 0.0f, 1e-6);
    }
    // The muted track never reaches the master and keeps its meter.
    EXPECT_EQ((*mix->tracks[1].meter)[0].load(), 0.0f);
    // Track meters hold the block's peak after the gain; bus 3 peaks at the last frame, where the
    // source is 4.
    EXPECT_FLOAT_EQ((*mix->tracks[0].meter)[0].load(), 2.0f);
    EXPECT_FLOAT_EQ((*mix->tracks[3].meter)[0].load(), 0.5f * (2.0f + 2.0f) + 3.0f);
}

TEST_F(Render, SilentTrackWithoutRoutingCostsNothing)
{
    const auto mix = publish(mixJson(100, std::string("[") + R"({"clips": [)" + clipJson(2, 0, 4) + R"(], "gain": 1, "pan": 0, "audible": false}])"));
    const auto out = render(4, 4);
    expectSamples(out.left, constant(4, 0.0f));
    EXPECT_EQ((*mix->tracks[0].meter)[1].load(), 0.0f);
}

TEST_F(Render, StopsAtTheEndOfTheMixAfterTheBlock)
{
    // The mix ends at 5, inside the second block, which is still rendered in full. Eight frames
    // therefore sound and the third block is silent, although the clip goes on.
    const auto out = renderTracks(12, 4, "[" + trackJson("[" + clipJson(5, 0, 1024) + "]") + "]", "", 5);
    expectSamples(out.left, { 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0 });
    EXPECT_TRUE(engine.ended.load());
    EXPECT_FALSE(engine.publishedPlaying.load());
    EXPECT_DOUBLE_EQ(engine.publishedPosition.load(), 8.0);
}

TEST_F(Render, AppliesMasterChainGainCurveAndOutputGain)
{
    engine.outputGain.store(0.5f);
    const auto out = renderTracks(
        512, 64, "[" + trackJson("[" + clipJson(5, 0, 1024) + "]") + "]",
        R"("master": {"chain": [{"fx": "utility", "slot": "m", "params": {"width": 1, "invert": 3}}], "automation": {"gain": [2, 4]}})");
    for (int k : { 0, 100, 256, 300, 511 })
    {
        const double g = k < 256 ? 2.0 + 2.0 * k / 256.0 : 4.0;
        EXPECT_NEAR(out.left[static_cast<std::size_t>(k)], -g * 0.5, 1e-5) << k;
    }
    // The peak is taken after the output gain: 4 * 0.5 = 2.
    EXPECT_NEAR(engine.masterPeaks[0].load(), 2.0f, 1e-5);
}

TEST_F(Render, CapturesTheChosenScopeSource)
{
    engine.scopeSource.store(1);
    // The ring gets the mean of both sides of track 1 ahead of its gain of 4: the first frame is
    // (1 + 4) / 2 = 2.5.
    renderTracks(8, 4,
                 "[" + trackJson("[" + clipJson(2, 0, 4) + "]") + "," +
                     trackJson("[" + clipJson(3, 0, 3) + "]", R"("gain": 4)") + "]");
    EXPECT_EQ(engine.scopeCounter.load(), 8u);
    const float expected[] = { 2.5f, 3.5f, 4.5f, 0, 0, 0, 0, 0 };
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(engine.scopeRing[static_cast<std::size_t>(k)].load(), expected[k]);
}

TEST_F(Render, FeedsKeyBuffersAfterTheChain)
{
    const auto mix = publish(mixJson(
        100, std::string("[") + R"({"clips": [)" + clipJson(1, 0, 8) +
                 R"(], "gain": 1, "pan": 0, "audible": true, "output": 1, "key": true, "chain": [{"fx": "utility", "slot": "k", "params": {"width": 1, "invert": 3}}]},)" +
                 R"({"gain": 1, "pan": 0, "audible": false, "bus": true}])",
        R"("master": {"chain": [{"fx": "utility", "slot": "listener", "key": 0}]})"));
    render(4, 4);
    ASSERT_EQ(mix->keyBuffers.size(), 1u);
    const auto& key = *mix->keyBuffers[0];
    // The negated samples show that the key buffer is filled after the track's own inserts.
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(key.getSample(0, k), -static_cast<float>(k + 1));
}

TEST_F(Render, KeyedGateListensToTheKeyTrack)
{
    // The key track has gain 0 yet must open the gate, so the key has to be taken ahead of the
    // gain. Different slot names keep the second run from taking over the gate the first one left
    // open.
    const auto level = [&](bool loudKey) {
        addAsset(9, 1, std::vector<float>(4800, loudKey ? 1.0f : 0.0f));
        const auto mix = publish(mixJson(
            100000, std::string("[") + R"({"clips": [)" + clipJson(9, 0, 4800) + R"(], "gain": 0, "pan": 0, "audible": true, "key": true},)" +
                        trackJson("[" + clipJson(5, 0, 1024) + "]",
                                  std::string(R"("chain": [{"fx": "gate", "slot": ")") + (loudKey ? "open" : "closed") + R"(", "params": {"threshold": -20, "range": 80, "attack": 0.1, "hold": 10, "release": 10}, "key": 0}])") +
                        "]"));
        const auto out = render(1024, 256);
        return out.left[1000];
    };
    const float open = level(true);
    const float closed = level(false);
    EXPECT_GT(open, 0.5f);
    EXPECT_LT(closed, 0.01f);
}
} // namespace
} // namespace vorn::test

namespace vorn::test
{
namespace
{
// Clip playback worked out directly from its definition, for comparison.
Stereo referenceClips(const std::vector<EngineClip>& clips, std::int64_t frames)
{
    Stereo out { std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames)) };
    for (std::int64_t k = 0; k < frames; ++k)
    {
        for (const auto& clip : clips)
        {
            const auto d = k - clip.start;
            if (d < 0 || d >= clip.length)
                continue;
            double g = clip.gain;
            if (clip.fadeIn > 0 && d < clip.fadeIn)
                g *= static_cast<double>(d) / clip.fadeIn;
            // Unlike the fade-in, the fade-out never reaches 0: with length 4 and fadeOut 4 the
            // factors are 1, 3/4, 2/4 and 1/4.
            if (clip.fadeOut > 0 && d >= clip.length - clip.fadeOut)
                g *= static_cast<double>(clip.length - d) / clip.fadeOut;
            const auto& asset = *clip.asset;
            double left = 0, right = 0;
            int evens = 0, odds = 0;
            for (int c = 0; c < asset.channels; ++c)
            {
                // One asset sample per frame, without interpolation, so this holds only where mix
                // and device rates are equal.
                const double v = asset.sample(c, clip.offset + d);
                (c % 2 == 0 ? left : right) += v;
                ++(c % 2 == 0 ? evens : odds);
            }
            left /= evens;
            right = odds == 0 ? left : right / odds;
            out.left[static_cast<std::size_t>(k)] += static_cast<float>(left * g);
            out.right[static_cast<std::size_t>(k)] += static_cast<float>(right * g);
        }
    }
    return out;
}

TEST_F(Render, OverlappingClipsWithFadesMatchTheirDefinition)
{
    std::vector<float> noise(3 * 300);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i * i % 1009)));
    addAsset(6, 1, std::vector<float>(noise.begin(), noise.begin() + 300));
    addAsset(7, 2, std::vector<float>(noise.begin(), noise.begin() + 600));
    addAsset(8, 3, noise);
    // Covers fades as long as the clip, fades of 120 and 100 frames overlapping within 150, and a
    // one-frame clip on the asset's last sample. Around frame 130 four clips sound together.
    const std::string clips = "[" + clipJson(6, 5, 200, 17, 30, 50, 0.7) + "," + clipJson(7, 0, 250, 40, 0, 251 - 1, 1.5) +
                              "," + clipJson(8, 90, 150, 3, 120, 100, 2) + "," + clipJson(7, 300, 1, 299) + "," +
                              clipJson(6, 120, 60, 0, 60, 60) + "]";
    for (int block : { 1, 7, 64, 512 })
    {
        const auto mix = publish(mixJson(100000, "[" + trackJson(clips) + "]"));
        // Uses the clips as the engine parsed them, so the comparison concerns playback alone.
        const auto expected = referenceClips(mix->tracks[0].clips, 320);
        const auto out = render(320, block);
        expectSamples(out.left, expected.left);
        expectSamples(out.right, expected.right);
    }
}
} // namespace
} // namespace vorn::test
