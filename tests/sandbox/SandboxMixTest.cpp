// Mixes with sandboxed slots against the same mixes with the plug-ins in this
// process: the same samples when nothing is late, and a crashing sandbox that
// goes silent while the chain passes audio on.
#include "SlotCommands.h"
#include "TempDir.h"
#include "TestPluginState.h"
#include "engine/LatencyChanges.h"
#include "hosting/PluginReference.h"
#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"
#include "sandbox/parent/Client.h"
#include "session/InProcessSlot.h"
#include "session/SandboxedSlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace vorn::test
{
namespace
{
using MakeSlot = std::function<std::shared_ptr<EngineSlot>(const juce::var& slotCommand)>;

// "key": true in the slot command enables the plug-in's side-chain input.
bool keyOf(const juce::var& slotCommand)
{
    return static_cast<bool>(slotCommand.getProperty("key", false));
}

std::shared_ptr<EngineSlot> inProcess(const juce::var& slotCommand)
{
    return loadInProcessSlot(readPluginReference(slotCommand), 48000.0, 512, keyOf(slotCommand));
}

std::shared_ptr<EngineSlot> sandboxed(const juce::var& slotCommand)
{
    return std::make_shared<SandboxedSlot>(readPluginReference(slotCommand), 48000.0, 512, keyOf(slotCommand));
}

// The sandbox's client of a sandboxed slot, else null.
sandbox::Client* clientOf(EngineSlot& slot)
{
    auto* sandboxedSlot = dynamic_cast<SandboxedSlot*>(&slot);
    return sandboxedSlot != nullptr ? &sandboxedSlot->client() : nullptr;
}

constexpr int frames = 12000;

// One engine with a stereo test asset, rendering a mix offline.
struct MixRenderer
{
    MixRenderer()
    {
        engine.deviceSampleRate = 48000.0;
        auto asset = std::make_shared<EngineAsset>();
        asset->channels = 2;
        asset->frames = frames;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < frames; ++k)
                asset->samples.push_back(static_cast<float>(0.4 * std::sin(0.01 * k * (c + 1)) + 0.1 * std::sin(0.3 * k)));
        engine.assets[1] = asset;
    }

    // Loads the slots, then reads and renders the mix document.
    Stereo render(const std::vector<std::pair<std::string, juce::var>>& slots, const MakeSlot& make,
                  const std::string& document)
    {
        for (const auto& [name, slotCommand] : slots)
        {
            auto slot = make(slotCommand);
            auto* client = clientOf(*slot);
            engine.putSlot(name, std::move(slot));
            // Commands run in order in the sandbox: once this answers, the
            // device's "prepare" has been applied too.
            if (client != nullptr)
                EXPECT_TRUE(client->request("parameters", {}, 20000).isObject());
        }
        juce::StringArray missing;
        mix = readMix(engine, json(document), missing);
        EXPECT_TRUE(missing.isEmpty());
        engine.setMix(mix);
        Stereo out { std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames)) };
        engine.renderOffline(512, frames, out.left.data(), out.right.data());
        return out;
    }

    // Reads the document again and renders it from position 0 once more.
    Stereo again(const std::string& document, int count = frames)
    {
        juce::StringArray missing;
        mix = readMix(engine, json(document), missing);
        engine.setMix(mix);
        Stereo out { std::vector<float>(static_cast<std::size_t>(count)), std::vector<float>(static_cast<std::size_t>(count)) };
        engine.renderOffline(512, count, out.left.data(), out.right.data());
        return out;
    }

    // Whether any slot the engine knows has failed.
    bool anySlotFailed()
    {
        const auto slots = engine.allSlots();
        return std::any_of(slots.begin(), slots.end(), [](const auto& entry) { return entry.second->failed(); });
    }

    Engine engine;
    std::shared_ptr<EngineMix> mix;
};

// Two tracks through a latency-37 effect with gain automation and a plain
// track that needs compensating, plus an instrument track with notes,
// controllers and the play head in its right channel.
std::string fullMix()
{
    const std::string gainCurve = "[1, 0.8, 0.8, 0.5, 0.25, 0.9, 1, 0.6, 0.3, 0.7, 1, 0.4]";
    return mixJson(frames, "[" +
        trackJson("[" + clipJson(1, 0, frames) + "]",
                  R"("id": 1, "chain": [{"vst": "fx", "automation": [{"index": 0, "values": )" + gainCurve + "}]}]") + "," +
        trackJson("[" + clipJson(1, 100, 8000, 0, 0, 0, 0.5) + "]", R"("id": 2)") + "," +
        trackJson("[]", R"("id": 3, "gain": 0.7, "chain": ["synth"],
                  "midi": [[0, 176, 7, 100], [300, 144, 60, 127], [1500, 208, 64, 0], [2100, 128, 60, 0],
                           [2600, 144, 64, 90], [5000, 176, 7, 30], [7000, 144, 67, 40], [9001, 128, 67, 0]])") +
        "]");
}

TEST(SandboxMix, SandboxedSlotsRenderTheSameSamplesAsInProcess)
{
    TempDir dir;
    writeTestPluginState(VORN_TEST_EFFECT_VST3, { { 1, 0.000037f } }, dir / "latency.state");
    const std::vector<std::pair<std::string, juce::var>> slots {
        { "fx", slotCommand(VORN_TEST_EFFECT_VST3, R"(, "statePath": )" + jsonString((dir / "latency.state").string())) },
        { "synth", slotCommand(VORN_TEST_INSTRUMENT_VST3) }
    };

    MixRenderer local;
    const auto expected = local.render(slots, inProcess, fullMix());
    EXPECT_EQ(local.mix->latency, 37);

    MixRenderer sandbox;
    const auto actual = sandbox.render(slots, sandboxed, fullMix());
    EXPECT_EQ(sandbox.mix->latency, 37);
    ASSERT_NE(sandbox.mix->tracks[1].delay, nullptr);
    EXPECT_EQ(sandbox.mix->tracks[1].delay->length(), 37);
    EXPECT_FALSE(sandbox.anySlotFailed());

    // Something was rendered: the instrument and the effect both sound.
    EXPECT_GT(*std::max_element(actual.left.begin(), actual.left.end()), 0.5f);
    expectSamples(actual.left, expected.left);
    expectSamples(actual.right, expected.right);
}

TEST(SandboxMix, CrashingSandboxGoesSilentAndTheChainPassesAudioOn)
{
    // The crash switch comes on with the block at frame 1024.
    MixRenderer renderer;
    auto& engine = renderer.engine;
    const auto out = renderer.render({ { "fx", slotCommand(VORN_TEST_EFFECT_VST3) } }, sandboxed,
                            mixJson(frames, "[" + trackJson("[" + clipJson(1, 0, frames) + "]",
                                                            R"("chain": [{"vst": "fx", "automation": [{"index": 4, "values": [0, 0, 0, 0, 1]}]}])") + "]"));
    const auto& asset = *engine.assets[1];
    for (int k = 0; k < frames; ++k)
    {
        const float expected = k >= 1024 && k < 1536 ? 0.0f : asset.samples[static_cast<std::size_t>(k)];
        ASSERT_EQ(out.left[static_cast<std::size_t>(k)], expected) << "frame " << k;
    }
    EXPECT_TRUE(engine.slot("fx")->failed());
}

// A side-chain plug-in hears the key track after that track's chain, lined
// up with its own signal: a latency of 37 on the key's path delays the
// signal before the slot by as much (and the mix by it), a latency of 37
// before the slot on the signal's path delays the key instead. The test
// plug-in multiplies signal and key, so every sample is known.
TEST(SandboxMix, SideChainSlotsHearTheKeyLinedUpInBothModes)
{
    TempDir dir;
    writeTestPluginState(VORN_TEST_EFFECT_VST3, { { 1, 0.000037f } }, dir / "latency.state");
    const std::vector<std::pair<std::string, juce::var>> slots {
        { "delay", slotCommand(VORN_TEST_EFFECT_VST3, R"(, "statePath": )" + jsonString((dir / "latency.state").string())) },
        { "delay2", slotCommand(VORN_TEST_EFFECT_VST3, R"(, "statePath": )" + jsonString((dir / "latency.state").string())) },
        { "sc", slotCommand(VORN_TEST_SIDECHAIN_VST3, R"(, "key": true)") }
    };
    const auto keyed = [](const std::string& keyChain, const std::string& signalChain) {
        return mixJson(frames, "[" + trackJson("[" + clipJson(2, 0, frames) + "]", R"("key": true, "audible": false, "chain": )" + keyChain) + ","
                                   + trackJson("[" + clipJson(1, 0, frames) + "]", R"("chain": )" + signalChain) + "]");
    };
    const struct
    {
        const char* name;
        std::string document;
    } cases[] = {
        { "latency on the key's path", keyed(R"(["delay"])", R"([{"vst": "sc", "key": 0}])") },
        { "latency on the signal's path", keyed("[]", R"(["delay2", {"vst": "sc", "key": 0}])") },
    };
    for (const auto& make : { MakeSlot(inProcess), MakeSlot(sandboxed) })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            MixRenderer renderer;
            auto key = std::make_shared<EngineAsset>();
            key->channels = 2;
            key->frames = frames;
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < frames; ++k)
                    key->samples.push_back(static_cast<float>(0.5 + 0.45 * std::sin(0.002 * k + ch)));
            renderer.engine.assets[2] = key;
            const auto out = renderer.render(slots, make, c.document);
            EXPECT_EQ(renderer.mix->latency, 37);
            EXPECT_FALSE(renderer.anySlotFailed());

            const auto& signal = *renderer.engine.assets[1];
            Stereo expected { std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f) };
            for (int k = 37; k < frames; ++k)
            {
                const auto at = static_cast<std::size_t>(k - 37);
                expected.left[static_cast<std::size_t>(k)] = signal.samples[at] * key->samples[at];
                expected.right[static_cast<std::size_t>(k)] = signal.samples[frames + at] * key->samples[frames + at];
            }
            expectSamples(out.left, expected.left);
            expectSamples(out.right, expected.right);
        }
}

// Debian's zam side-chain compressor in a slot, its external side-chain on
// (by parameter index until parameters can be named): a loud key on an
// earlier track ducks the signal, a slot that hears no key leaves it, in this
// process and in a sandbox alike (levels after the attack).
TEST(SandboxMix, ZamCompressorDucksWithAKeyInBothModes)
{
    const std::string zam = "/usr/lib/lv2/ZamCompX2.lv2";
    // The side-chain switched to the external input by its own text.
    const std::string settings = R"(, "key": true, "parameters": [{"name": "Threshold", "value": 0.5}, )"
                                 R"({"name": "Ratio", "value": 1}, {"name": "Sidechain", "text": "On"}])";
    const std::vector<std::pair<std::string, juce::var>> slots { { "comp", slotCommand(zam, settings) } };
    const auto mix = [](const std::string& element) {
        return mixJson(frames, "[" + trackJson("[" + clipJson(2, 0, frames) + "]", R"("key": true, "audible": false)") + ","
                                   + trackJson("[" + clipJson(1, 0, frames) + "]", R"("chain": [)" + element + "]") + "]");
    };
    const auto secondHalfPeak = [](const Stereo& out) {
        return *std::max_element(out.left.begin() + frames / 2, out.left.end(),
                                 [](float a, float b) { return std::abs(a) < std::abs(b); });
    };
    for (const auto& make : { MakeSlot(inProcess), MakeSlot(sandboxed) })
    {
        float peaks[2] {};
        for (int keyed = 0; keyed < 2; ++keyed)
        {
            MixRenderer renderer;
            auto key = std::make_shared<EngineAsset>();
            key->channels = 1;
            key->frames = frames;
            for (int k = 0; k < frames; ++k)
                key->samples.push_back(static_cast<float>(0.9 * std::sin(2.0 * 3.14159265358979 * 100.0 * k / 48000.0)));
            renderer.engine.assets[2] = key;
            const auto out = renderer.render(slots, make, mix(keyed == 1 ? R"({"vst": "comp", "key": 0})" : R"("comp")"));
            EXPECT_FALSE(renderer.anySlotFailed());
            peaks[keyed] = std::abs(secondHalfPeak(out));
        }
        EXPECT_GT(peaks[0], 0.2f);
        EXPECT_LT(peaks[1], 0.5f * peaks[0]) << "keyed " << peaks[1] << ", unkeyed " << peaks[0];
    }
}

// A hosted slot's key: a track before it that feeds a key, and a slot that
// has a side-chain input.
TEST(SandboxMix, KeysThatCannotBeHeardAreRefused)
{
    MixRenderer renderer;
    renderer.engine.putSlot("sc", inProcess(slotCommand(VORN_TEST_SIDECHAIN_VST3, R"(, "key": true)")));
    renderer.engine.putSlot("plain", inProcess(slotCommand(VORN_TEST_SIDECHAIN_VST3)));
    const auto keyTrack = trackJson("[]", R"("key": true)");
    const struct
    {
        std::string document;
        const char* error;
    } cases[] = {
        { mixJson(frames, "[" + keyTrack + "," + trackJson("[]", R"("chain": [{"vst": "plain", "key": 0}])") + "]"),
          R"(Slot "plain" has no side-chain input: load a plug-in that has one with "key": true)" },
        { mixJson(frames, "[" + trackJson("[]", R"("chain": [{"vst": "sc", "key": 5}])") + "]"),
          R"(The key of slot "sc" is track 5, which is not a track before it)" },
        { mixJson(frames, "[" + trackJson("[]", R"("key": true, "chain": [{"vst": "sc", "key": 0}])") + "]"),
          R"(The key of slot "sc" is track 0, which is not a track before it)" },
        { mixJson(frames, "[" + keyTrack + "]", R"("master": {"chain": [{"vst": "sc", "key": 1}]})"),
          R"(The key of slot "sc" is track 1, which the mix does not have)" },
        { mixJson(frames, "[" + trackJson("[]") + "," + trackJson("[]", R"("chain": [{"vst": "sc", "key": 0}])") + "]"),
          R"(Track 0 is the key of a plug-in slot but does not feed a key ("key": true))" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray missing;
        try
        {
            readMix(renderer.engine, json(c.document), missing);
            ADD_FAILURE() << "accepted: " << c.error;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

// The identifier of the class `index` of a module.
std::string classOf(const char* module, int index)
{
    SelectedPlugin selection(readPluginReference(json(R"({"pluginPath": )" + jsonString(module) + "}")));
    return selection.descriptions()[index]->createIdentifierString().toStdString();
}

// An LV2 plug-in in a slot, automated, with latency it reports only after its
// first block: in process and sandboxed alike.
TEST(SandboxMix, Lv2SlotsRenderTheSameSamplesInBothModes)
{
    const std::string mix = mixJson(frames, "[" +
        trackJson("[" + clipJson(1, 0, frames) + "]",
                  R"("id": 1, "chain": [{"vst": "gain", "automation": [{"index": 0, "values": [0.5, 0.25, 0.4, 0.1]}]}, "late"])") +
        "]");
    const std::vector<std::pair<std::string, juce::var>> slots {
        { "gain", slotCommand(VORN_TEST_LV2) },
        { "late", slotCommand(VORN_TEST_LV2, R"(, "identifier": )" + jsonString(classOf(VORN_TEST_LV2, 1))) }
    };
    MixRenderer local;
    const auto expected = local.render(slots, inProcess, mix);
    MixRenderer sandbox;
    const auto actual = sandbox.render(slots, sandboxed, mix);
    EXPECT_FALSE(local.anySlotFailed());
    EXPECT_FALSE(sandbox.anySlotFailed());
    EXPECT_GT(*std::max_element(actual.left.begin(), actual.left.end()), 0.05f);
    expectSamples(actual.left, expected.left);
    expectSamples(actual.right, expected.right);
}

// A slot whose latency moves while the mix plays (reported after the first
// block, or set by a parameter): the mix's compensation no longer fits until
// the mix is read again, as the session does on seeing the change; then the
// plain track is delayed to match and both tracks line up sample for sample,
// in this process and in a sandbox alike.
TEST(SandboxMix, LatencyThatMovesIsCompensatedOnceTheMixIsReadAgain)
{
    const std::string knob = R"(, "identifier": )" + jsonString(classOf(VORN_TEST_LATENCY_VST3, 1));
    const struct
    {
        const char* name;
        std::string extra;
        float knobValue; // < 0: no parameter change
        int latency;
    } cases[] = { { "late report", "", -1.0f, 240 }, { "parameter", knob, 0.3f, 300 } };
    const std::pair<const char*, MakeSlot> modes[] = { { "in process", inProcess }, { "sandboxed", sandboxed } };

    const auto document = [](const std::string& chain, std::int64_t start) {
        return mixJson(frames, "[" + trackJson("[" + clipJson(1, start, frames) + "]", R"("id": 1, "chain": )" + chain) + ","
                                   + trackJson("[" + clipJson(1, start, frames) + "]", R"("id": 2, "gain": 0.5)") + "]");
    };

    for (const auto& c : cases)
        for (const auto& [mode, make] : modes)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            MixRenderer renderer;
            const auto mixed = document(R"(["lat"])", 0);
            renderer.render({ { "lat", slotCommand(VORN_TEST_LATENCY_VST3, c.extra) } }, make, mixed);
            EXPECT_EQ(renderer.mix->latency, 0);
            auto slot = renderer.engine.slot("lat");
            if (c.knobValue >= 0.0f)
            {
                if (auto* client = clientOf(*slot))
                {
                    client->setParameter(0, c.knobValue);
                    ASSERT_TRUE(client->request("parameters", {}, 20000).isObject());
                }
                else
                {
                    static_cast<InProcessSlot&>(*slot).instance->getParameters()[0]->setValueNotifyingHost(c.knobValue);
                }
                renderer.engine.renderOffline(512, 512, nullptr, nullptr); // the change reaches the plug-in
            }

            const auto changed = changedLatencies(*renderer.mix);
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed[0].slot, slot);
            EXPECT_EQ(changed[0].latency, c.latency);

            const auto out = renderer.again(mixed);
            EXPECT_EQ(renderer.mix->latency, c.latency);
            EXPECT_TRUE(changedLatencies(*renderer.mix).empty());
            EXPECT_FALSE(renderer.anySlotFailed());

            // The same tracks without the plug-in, both starting `latency` frames later.
            MixRenderer plain;
            const auto expected = plain.render({}, make, document("[]", c.latency));
            // The first frames still carry what the lines held before the new read.
            for (std::size_t k = static_cast<std::size_t>(c.latency); k < static_cast<std::size_t>(frames); ++k)
            {
                ASSERT_EQ(out.left[k], expected.left[k]) << "frame " << k;
                ASSERT_EQ(out.right[k], expected.right[k]) << "frame " << k;
            }
        }
}
} // namespace
} // namespace vorn::test
