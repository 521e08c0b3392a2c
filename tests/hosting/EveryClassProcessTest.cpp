// Every class of every test module, careless ones included, inspected and
// rendered through the real binary: effects with noise, instruments with a
// note. Each either renders a finite file of the right length or ends in the
// error reply it should; the process never dies of a signal.
#include "Requests.h"
#include "SampleFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>

namespace vorn
{
namespace
{
using namespace vorn::test;

constexpr int frames = 1500;
constexpr const char* noController = "VST3 instance creation failed: plug-in class has no edit controller";

// Classes that end in an error reply instead of rendering, by name.
const std::map<juce::String, std::string> refused = {{"Vorn Careless No Controller", noController}};

class EveryClass : public ::testing::Test
{
protected:
    EveryClass()
    {
        std::mt19937 random(9);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int i = 0; i < 2 * frames; ++i)
            input.push_back(noise(random));
        writeFloats(folder / "in.f32", input);
    }

    juce::var inspect(const char* module) const
    {
        const auto run = runRequest(folder.path(), juce::JSON::parse("{\"action\": \"inspect\", \"pluginPath\": "
                                                                     + quoted(module) + "}"));
        EXPECT_EQ(run.exitStatus, 0) << module << run.out << run.err;
        return run.result()["plugins"];
    }

    // Renders one class: noise through an effect, a note through an instrument.
    HostRun render(const char* module, const juce::var& description, const juce::String& extra = {}) const
    {
        const bool instrument = static_cast<bool>(description["isInstrument"]);
        const juce::String midi = instrument ? R"(, "midi": [{"sample": 700, "status": 144, "data1": 60, "data2": 100},
                                                              {"sample": 1300, "status": 128, "data1": 60, "data2": 0}])"
                                             : "";
        return runRequest(folder.path(),
                          juce::JSON::parse("{\"action\": \"render\", \"pluginPath\": " + quoted(module)
                                            + ", \"identifier\": " + juce::JSON::toString(description["identifier"])
                                            + ", \"inputPath\": " + quoted(folder / "in.f32")
                                            + ", \"outputPath\": " + quoted(folder / "out.f32") + ", \"frames\": "
                                            + juce::String(frames)
                                            + R"(, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4})"
                                            + midi + extra + "}"));
    }

    float meanInput(std::size_t frame) const { return 0.5f * (input[2 * frame] + input[2 * frame + 1]); }

    // Renders the class `name` of `module` and checks every output sample
    // against `expected(frame, channel)`.
    void expectClass(const char* module, const juce::String& name,
                     const std::function<float(std::size_t, std::size_t)>& expected, const juce::String& extra = {})
    {
        const auto plugins = inspect(module);
        for (const auto& plugin : *plugins.getArray())
            if (plugin["name"].toString() == name)
            {
                const auto run = render(module, plugin, extra);
                ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
                const auto out = readFloats(folder / "out.f32");
                ASSERT_EQ(out.size(), 2u * frames);
                for (std::size_t i = 0; i < frames; ++i)
                    for (std::size_t c = 0; c < 2; ++c)
                        ASSERT_EQ(out[2 * i + c], expected(i, c)) << name << " frame " << i << " channel " << c;
                return;
            }
        FAIL() << "no class " << name;
    }

    void expectCareless(const juce::String& name, const std::function<float(std::size_t, std::size_t)>& expected)
    {
        expectClass(VORN_TEST_CARELESS_VST3, name, expected);
    }

    TempDir folder;
    std::vector<float> input;
};

TEST_F(EveryClass, InspectsAndRendersWithoutDying)
{
    const char* modules[] = {VORN_TEST_EFFECT_VST3, VORN_TEST_INSTRUMENT_VST3, VORN_TEST_MULTI_VST3,
                             VORN_TEST_CARELESS_VST3, VORN_TEST_LATENCY_VST3, VORN_TEST_UNICODE_VST3};
    int classes = 0;
    for (const auto* module : modules)
    {
        const auto plugins = inspect(module);
        ASSERT_TRUE(plugins.isArray()) << module;
        for (const auto& plugin : *plugins.getArray())
        {
            ++classes;
            const auto name = plugin["name"].toString();
            const auto run = render(module, plugin);
            EXPECT_EQ(run.signal, 0) << name << run.err;
            if (const auto reason = refused.find(name); reason != refused.end())
            {
                EXPECT_EQ(run.exitStatus, 1) << name << run.out << run.err;
                EXPECT_EQ(run.result()["error"].toString().toStdString(), reason->second) << name;
                continue;
            }
            ASSERT_EQ(run.exitStatus, 0) << name << run.out << run.err;
            EXPECT_EQ(static_cast<juce::int64>(run.result()["frames"]), frames) << name;
            const auto out = readFloats(folder / "out.f32");
            ASSERT_EQ(out.size(), 2u * frames) << name;
            for (const float sample : out)
                ASSERT_TRUE(std::isfinite(sample)) << name;
            EXPECT_GT(static_cast<double>(run.result()["peak"]), 0.0) << name << ": silent output";
        }
    }
    EXPECT_EQ(classes, 15); // 1 + 1 + 3 + 5 + 4 + 1: a module that lists fewer classes is a fault too
}

TEST_F(EveryClass, InstrumentReadingItsInactiveBusesHearsSilence)
{
    // The synth sums every input channel into every output; its inputs are
    // inactive, so only the note remains: velocity 100 from 700 to 1300.
    expectCareless("Vorn Careless Synth",
                   [](std::size_t i, std::size_t) { return i >= 700 && i < 1300 ? 100.0f / 127.0f : 0.0f; });
}

TEST_F(EveryClass, InactiveSideChainIsSilentAndAuxOutputsAreScratch)
{
    expectCareless("Vorn Careless Sidechain", [&](std::size_t i, std::size_t c) { return input[2 * i + c]; });
}

TEST_F(EveryClass, MonoInputGetsTheMeanOfBothChannels)
{
    expectCareless("Vorn Careless Mono Pan", [&](std::size_t i, std::size_t c) {
        return (c == 0 ? 0.75f : -0.5f) * meanInput(i);
    });
}

TEST_F(EveryClass, MonoOutputGoesToBothChannelsWithLatencyCompensated)
{
    // The plug-in delays by 64 frames; the host removes the delay.
    expectCareless("Vorn Careless Mono Delay", [&](std::size_t i, std::size_t) { return 0.5f * meanInput(i); });
}

// Latency that a plug-in reports only after its first block, or that a
// parameter sets (given in the request, it reaches the plug-in with the first
// block), is compensated exactly: both delay the input and the host lines it
// up again. A plug-in that refuses every arrangement, its own included, runs
// with its own stereo main buses; one whose output arrangement cannot be read
// runs with the stereo its bus information gives.
TEST_F(EveryClass, LatencyReportedLateAndFixedBusesOfRealProducts)
{
    const auto same = [&](std::size_t i, std::size_t c) { return input[2 * i + c]; };
    expectClass(VORN_TEST_LATENCY_VST3, "Vorn Late Latency", same);
    expectClass(VORN_TEST_LATENCY_VST3, "Vorn Latency Knob", same, R"(, "parameters": [{"index": 0, "value": 0.5}])");
    expectClass(VORN_TEST_LATENCY_VST3, "Vorn Fixed Buses", [&](std::size_t i, std::size_t c) { return 0.5f * input[2 * i + c]; });
    expectClass(VORN_TEST_LATENCY_VST3, "Vorn Unread Arrangement", [&](std::size_t i, std::size_t c) { return 0.25f * input[2 * i + c]; });
}

// A class described only in Unicode is found, named in full and rendered.
TEST_F(EveryClass, ClassRegisteredInUnicodeOnly)
{
    const auto plugins = inspect(VORN_TEST_UNICODE_VST3);
    ASSERT_EQ(plugins.size(), 1);
    EXPECT_EQ(plugins[0]["name"].toString(), juce::String::fromUTF8("Vorn \xc3\x9cnicode Gain \xc2\xbd"));
    expectClass(VORN_TEST_UNICODE_VST3, plugins[0]["name"].toString(), [&](std::size_t i, std::size_t c) { return 0.25f * input[2 * i + c]; });
}
} // namespace
} // namespace vorn
