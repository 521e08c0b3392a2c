// The engine with the real test VST3 plug-ins hosted in this process.
#include "EngineFixture.h"

#include "SampleFiles.h"
#include "TempDir.h"
#include "TestPluginState.h"
#include "FakeInstance.h"
#include "session/InProcessSlot.h"
#include "hosting/PluginReference.h"
#include "hosting/SelectedPlugin.h"

namespace vorn::test
{
namespace
{
class Plugins : public EngineFixture
{
protected:
    Plugins() { addAsset(1, 1, { 1 }); }

    // The test effect delaying by `latency` frames, set through its state.
    std::shared_ptr<EngineSlot> delayingEffect(int latency)
    {
        const auto state = dir / ("latency" + std::to_string(latency) + ".state");
        writeTestPluginState(VORN_TEST_EFFECT_VST3, { { 1, latency / 1000000.0f } }, state);
        return loadInProcessSlot(readPluginReference(json(R"({"pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) +
                                                          R"(, "statePath": )" + jsonString(state.string()) + "}")),
                                 48000.0, 512);
    }

    std::shared_ptr<EngineSlot> instrument()
    {
        return loadInProcessSlot(readPluginReference(json(R"({"pluginPath": )" + jsonString(VORN_TEST_INSTRUMENT_VST3) + "}")),
                                 48000.0, 512);
    }

    // A class of the careless module, by name.
    std::shared_ptr<EngineSlot> careless(const juce::String& name)
    {
        const auto module = R"({"pluginPath": )" + jsonString(VORN_TEST_CARELESS_VST3);
        SelectedPlugin selection(readPluginReference(json(module + "}")));
        for (const auto* description : selection.descriptions())
            if (description->name == name)
                return loadInProcessSlot(readPluginReference(json(module + R"(, "identifier": )" +
                                                                  jsonString(description->createIdentifierString().toStdString()) + "}")),
                                         48000.0, 512);
        ADD_FAILURE() << "no class " << name;
        return fakeSlot(0);
    }

    void play(double start)
    {
        TransportRequest request;
        request.playing = true;
        request.start = start;
        engine.requestTransport(request);
    }

    TempDir dir;
};

TEST_F(Plugins, LatencyCompensationAlignsTheTracks)
{
    engine.putSlot("lat", delayingEffect(37));
    const auto mix = publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 1) + "]", R"("chain": ["lat"], "id": 1)") +
                                               "," + trackJson("[" + clipJson(1, 0, 1) + "]", R"("gain": 2, "id": 2)") + "]"));
    ASSERT_TRUE(missing.isEmpty());
    EXPECT_EQ(mix->latency, 37);
    ASSERT_NE(mix->tracks[1].delay, nullptr);
    EXPECT_EQ(mix->tracks[1].delay->length(), 37);
    const auto out = render(100, 16);
    for (std::size_t k = 0; k < 100; ++k)
        EXPECT_FLOAT_EQ(out.left[k], k == 37 ? 3.0f : 0.0f) << k;

    // Re-reading keeps the line; loading a slot with another latency changes it.
    const auto again = publish(mixJson(1000, "[" + trackJson("[]", R"("chain": ["lat"], "id": 1)") + "," +
                                                 trackJson("[]", R"("id": 2)") + "]"));
    EXPECT_EQ(again->tracks[1].delay, mix->tracks[1].delay);
    engine.putSlot("lat", delayingEffect(50));
    const auto longer = publish(mixJson(1000, "[" + trackJson("[]", R"("chain": ["lat"], "id": 1)") + "," +
                                                  trackJson("[]", R"("id": 2)") + "]"));
    EXPECT_EQ(longer->latency, 50);
    EXPECT_EQ(longer->tracks[1].delay->length(), 50);
}

TEST_F(Plugins, InstrumentStartsWithResetAndChasedControllers)
{
    engine.putSlot("synth", instrument());
    // Volume 64 before the start, the note at the start: the instrument's left
    // channel shows velocity x volume from the first frame.
    publish(mixJson(100000, "[" + trackJson("[]", R"("chain": ["synth"], "midi": [[10, 176, 7, 64], [500, 144, 60, 127], [520, 128, 60, 0]])") + "]"));
    play(500);
    engine.renderBlock(32);
    const auto& master = engine.masterBuffer();
    EXPECT_NEAR(master.getSample(0, 0), 64.0f / 127.0f, 1e-6);
    EXPECT_NEAR(master.getSample(0, 19), 64.0f / 127.0f, 1e-6);
    EXPECT_EQ(master.getSample(0, 20), 0.0f); // the note-off at 520
}

TEST_F(Plugins, InstrumentSeesThePlayHead)
{
    engine.putSlot("synth", instrument());
    publish(mixJson(1000000, "[" + trackJson("[]", R"("chain": ["synth"], "midi": [[0, 144, 60, 100]])") + "]",
                    R"("tempoMap": {"tempos": [[0, 120, 0], [96000, 60, 4]], "meters": [[0, 3, 4]]})"));
    play(144000);
    engine.renderBlock(16);
    const auto& right = engine.masterBuffer();
    EXPECT_FLOAT_EQ(right.getSample(1, 0), 144000.0f); // time in samples
    EXPECT_FLOAT_EQ(right.getSample(1, 1), 5.0f);      // ppq
    EXPECT_FLOAT_EQ(right.getSample(1, 2), 60.0f);     // tempo
    EXPECT_FLOAT_EQ(right.getSample(1, 3), 3.0f);
    EXPECT_FLOAT_EQ(right.getSample(1, 4), 4.0f);
    EXPECT_FLOAT_EQ(right.getSample(1, 5), 1.0f);      // playing
    EXPECT_FLOAT_EQ(right.getSample(1, 6), 3.0f);      // last bar start
    EXPECT_FLOAT_EQ(right.getSample(1, 7), 3.0f);      // seconds
}

TEST_F(Plugins, MonoPluginsRunInTheChainWithTheirLatencyCompensated)
{
    // Mono in, stereo out: left 0.75 x, right -0.5 x of the mean input.
    engine.putSlot("pan", careless("Vorn Careless Mono Pan"));
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 1) + "]", R"("chain": ["pan"])") + "]"));
    // Every render uses blocks of 16: slots are prepared for the last size used.
    auto out = render(16, 16);
    EXPECT_EQ(out.left[0], 0.75f);
    EXPECT_EQ(out.right[0], -0.5f);
    EXPECT_EQ(out.left[1], 0.0f);

    // Mono in, mono out with a latency of 64: 0.5 x on both channels, aligned
    // with a dry track of gain 2.
    engine.putSlot("delay", careless("Vorn Careless Mono Delay"));
    const auto mix = publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 1) + "]", R"("chain": ["delay"], "id": 1)") +
                                               "," + trackJson("[" + clipJson(1, 0, 1) + "]", R"("gain": 2, "id": 2)") + "]"));
    EXPECT_EQ(mix->latency, 64);
    out = render(100, 16);
    for (std::size_t k = 0; k < 100; ++k)
    {
        EXPECT_EQ(out.left[k], k == 64 ? 2.5f : 0.0f) << k;
        EXPECT_EQ(out.right[k], k == 64 ? 2.5f : 0.0f) << k;
    }
}

TEST_F(Plugins, CarelessPluginsGetBuffersForEveryBus)
{
    // Both read their inactive side-chains and write their inactive aux
    // outputs: the effect passes its input, the synth plays its note.
    engine.putSlot("side", careless("Vorn Careless Sidechain"));
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 1) + "]", R"("chain": ["side"])") + "]"));
    const auto out = render(16, 16);
    EXPECT_EQ(out.left[0], 1.0f);
    EXPECT_EQ(out.right[0], 1.0f);
    EXPECT_EQ(out.left[1], 0.0f);

    engine.putSlot("synth", careless("Vorn Careless Synth"));
    publish(mixJson(100000, "[" + trackJson("[]", R"("chain": ["synth"], "midi": [[500, 144, 60, 127], [510, 128, 60, 0]])") + "]"));
    play(500);
    engine.renderBlock(16);
    const auto& master = engine.masterBuffer();
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(master.getSample(0, k), k < 10 ? 1.0f : 0.0f) << k;
}
} // namespace
} // namespace vorn::test
