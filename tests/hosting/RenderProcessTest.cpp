// "render" through the real binary and the VST3 test plug-ins: sample-exact
// output with latency, automation, MIDI timing, transport and tail.
#include "Requests.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "TestPluginState.h"
#include "hosting/PluginLatency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>

namespace vorn
{
namespace
{
using namespace vorn::test;

// Sends render requests to the host binary and checks the samples it writes, its JSON reply and
// the way the process ends. A test usually writes in.f32 into its own temporary folder, builds the
// JSON with request(), runs it and reads out.f32 back from the same folder. Tests that expect
// success go through renderOk(); those that expect a crash, an exit or a timeout call runRequest()
// directly, because renderOk() demands exit status 0. Expected samples are computed from the
// vector writeInput() returns, so the input has to be written before the render runs.
class RenderThroughPlugins : public ::testing::Test
{
protected:
    // Stereo frames with distinct, nonrepeating values.
    std::vector<float> writeInput(int frames)
    {
        // The channels differ in function, sign and frequency, so swapped channels or a shift by
        // one frame change the values and fail the exact comparisons.
        std::vector<float> samples;
        for (int i = 0; i < frames; ++i)
            samples.insert(samples.end(), {0.9f * std::sin(0.01f * i), -0.7f * std::cos(0.013f * i)});
        writeFloats(folder / "in.f32", samples);
        return samples;
    }

    // The extra text is pasted in just before the closing brace, so it must be empty or start with
    // a comma. Rate 44100, tempo 90 and 3/4 are fixed here, and the tail and transport numbers in
    // the tests are computed from them.
    juce::var request(const char* pluginPath, int frames, const juce::String& extra = {}) const
    {
        return juce::JSON::parse("{\"action\": \"render\", \"pluginPath\": " + quoted(pluginPath)
                                 + ", \"inputPath\": " + quoted(folder / "in.f32") + ", \"outputPath\": "
                                 + quoted(folder / "out.f32") + ", \"frames\": " + juce::String(frames)
                                 + R"(, "sampleRate": 44100, "tempo": 90, "timeSig": {"num": 3, "den": 4})" + extra + "}");
    }

    juce::var renderOk(const juce::var& request, const HostOptions& options = {}) const
    {
        // The status is checked with EXPECT because ASSERT needs a function returning void. After
        // a failure the caller therefore goes on with whatever result there is, and the message
        // carries both output streams.
        const auto run = runRequest(folder.path(), request, options);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        return run.result();
    }

    TempDir folder;
};

TEST_F(RenderThroughPlugins, EffectLatencyAutomationAndTail)
{
    // 1537 is 3 * 512 + 1, so the input ends one frame into the fourth block and the tail starts
    // in the middle of a block.
    const auto input = writeInput(1537);
    // Parameter 1 at 0.000037 makes the effect report 37 frames of latency, which the check below
    // confirms in this process.
    writeTestPluginState(VORN_TEST_EFFECT_VST3, {{1, 0.000037f}}, (folder / "latency37.state").string());
    {
        // Compensation hides the latency in the output, so check that the state sets it.
        const auto settings = object({{"pluginPath", VORN_TEST_EFFECT_VST3},
                                      {"statePath", juce::String((folder / "latency37.state").string())}});
        // The selection is declared before the instance, so the instance is destroyed first when
        // the scope closes. Both are gone before the binary runs.
        SelectedPlugin selection(readPluginReference(settings));
        const auto instance = selection.create(*selection.choose(readPluginReference(settings)), 44100.0);
        loadSettings(*instance, readPluginReference(settings));
        configureStereo(*instance, false);
        // The latency is read after the state is loaded, the buses are set and the plug-in is
        // prepared, since any of these steps may change what it reports.
        instance->prepareToPlay(44100.0, 512);
        EXPECT_EQ(LatencyReader(*instance).current(), 37);
        instance->releaseResources();
    }
    // Automation values lie 256 frames apart and are read at block starts. The blocks at 0, 512
    // and 1024 take values 0, 2 and 4, which are 1.0, 0.5 and 0.25; later blocks keep the last
    // one. The 0.2 and 0.3 fall between block starts, so they would show up in the output if the
    // host read the wrong positions.
    const auto reply = renderOk(request(VORN_TEST_EFFECT_VST3, 1537,
        ", \"statePath\": " + quoted(folder / "latency37.state")
        + R"(, "tailSeconds": 0.0109, "automation": [{"index": 0, "values": [1.0, 0.2, 0.5, 0.3, 0.25]}])"));

    // Tail: ceil(0.0109 * 44100) = 481 frames.
    const auto out = readFloats(folder / "out.f32");
    ASSERT_EQ(out.size(), 2u * (1537 + 481));
    // Gain per block of the timeline: values 0, 2, 4, 4, ...
    const float gains[] = {1.0f, 0.5f, 0.25f, 0.25f, 0.25f};
    double peak = 0.0;
    for (std::size_t i = 0; i < 1537 + 481; ++i)
        for (std::size_t c = 0; c < 2; ++c)
        {
            // The gain belongs to the block that took the frame in, not to the one that returned
            // it 37 frames later. Frame 511 still has gain 1.0 although it leaves the plug-in in
            // the next block. The tail is silent because this effect only delays.
            const float expected = i < 1537 ? input[2 * i + c] * gains[i / 512] : 0.0f;
            // The gains are powers of two, so scaling loses no bits and the samples can be
            // compared for equality.
            ASSERT_EQ(out[2 * i + c], expected) << "frame " << i << " channel " << c;
            peak = std::max(peak, std::abs(static_cast<double>(expected)));
        }
    // The reply counts input and tail, 1537 + 481 = 2018, without the 37 latency frames that were
    // rendered and dropped.
    EXPECT_EQ(static_cast<juce::int64>(reply["frames"]), 2018);
    EXPECT_EQ(static_cast<double>(reply["peak"]), peak);
    EXPECT_EQ(static_cast<double>(reply["sampleRate"]), 44100.0);
}

TEST_F(RenderThroughPlugins, StateThenParameters)
{
    const auto input = writeInput(600);
    writeTestPluginState(VORN_TEST_EFFECT_VST3, {{0, 0.5f}}, (folder / "half.state").string());
    // The cases build on each other: the default gain of 1, then a state that sets 0.5, then a
    // parameter that must win over that state. If parameters were applied before the state, the
    // last case would give 0.5.
    const struct { const char* extra; float gain; } cases[] = {
        {"", 1.0f},
        {R"(, "statePath": "@/half.state")", 0.5f},
        {R"(, "statePath": "@/half.state", "parameters": [{"index": 0, "value": 0.25}])", 0.25f},
    };
    for (const auto& c : cases)
    {
        // The at sign in a case stands for the temporary folder, whose path is known only at run
        // time.
        renderOk(request(VORN_TEST_EFFECT_VST3, 600, juce::String(c.extra).replace("@", folder.path().string())));
        const auto out = readFloats(folder / "out.f32");
        ASSERT_EQ(out.size(), input.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], input[i] * c.gain) << c.extra << " sample " << i;
    }
}

TEST_F(RenderThroughPlugins, ParametersByNameAndTextProgramsAndPresetsApplyInOrder)
{
    const auto input = writeInput(600);
    writeTestPluginState(VORN_TEST_EFFECT_VST3, {{0, 0.5f}}, (folder / "half.state").string());
    // The cases address the same gain by index, by name, by number and by text. Where two sources
    // set it they use different values, so the output shows which was applied last. The single
    // automation value 0.125 holds for both blocks of the 600 frames.
    const struct { const char* extra; float gain; } cases[] = {
        {R"(, "parameters": [{"name": "Gain", "value": 0.25}])", 0.25f},
        {R"(, "parameters": [{"name": "Gain", "text": "0.25"}])", 0.25f},
        {R"(, "statePath": "@/half.state", "automation": [{"name": "Gain", "values": [0.125]}])", 0.125f},
        // Program, state, preset and parameters apply in this order.
        {R"(, "statePath": "@/half.state", "presetPath": "@/quarter.vstpreset")", 0.25f},
        {R"(, "presetPath": "@/quarter.vstpreset", "parameters": [{"index": 0, "text": "0.75"}])", 0.75f},
    };
    {
        // The preset is made in this process from a live instance with its gain at 0.25. It must
        // exist before the loop, because two of the cases load it.
        const auto settings = object({{"pluginPath", VORN_TEST_EFFECT_VST3}});
        SelectedPlugin selection(readPluginReference(settings));
        const auto instance = selection.create(*selection.descriptions().getFirst(), 48000.0);
        instance->getParameters()[0]->setValue(0.25f);
        savePreset(*instance, juce::String((folder / "quarter.vstpreset").string()));
    }
    for (const auto& c : cases)
    {
        renderOk(request(VORN_TEST_EFFECT_VST3, 600, juce::String(c.extra).replace("@", folder.path().string())));
        const auto out = readFloats(folder / "out.f32");
        ASSERT_EQ(out.size(), input.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], input[i] * c.gain) << c.extra << " sample " << i;
    }

    // A factory program changes the sound (Debian's zam-plugins, when installed).
    for (const char* comp : {"/usr/lib/lv2/ZamComp.lv2"})
    {
        // A machine without this plug-in skips the check instead of failing.
        if (!std::filesystem::exists(comp))
            continue;
        // The same input goes through both programs, the first chosen by index and the second by
        // name. The test asks only that the outputs differ, not how either sounds.
        renderOk(request(comp, 600, R"(, "program": 0)"));
        const auto first = readFloats(folder / "out.f32");
        renderOk(request(comp, 600, R"(, "program": "PoppySnare")"));
        EXPECT_NE(readFloats(folder / "out.f32"), first) << comp;
    }
}

TEST_F(RenderThroughPlugins, InstrumentMidiTimingAndTransport)
{
    // The events are listed from last to first, so the host has to sort them. The note starts at
    // 700, which is offset 188 of the second block; the controller comes at 1100 and the note ends
    // at 1300, offsets 76 and 276 of the third.
    const auto reply = renderOk(request(VORN_TEST_INSTRUMENT_VST3, 2048, R"(, "midi": [
        {"sample": 1300, "status": 128, "data1": 60, "data2": 0},
        {"sample": 1100, "status": 176, "data1": 7, "data2": 64},
        {"sample": 700, "status": 144, "data1": 60, "data2": 127}])"));
    // No input file exists: instruments never read it.
    const auto out = readFloats(folder / "out.f32");
    ASSERT_EQ(out.size(), 2u * 2048);
    // Notes are sample-exact. The framework's VST3 hosting turns the controller
    // into a parameter change: since JUCE 8.0.4 at the controller's own offset
    // in its block (frame 1100), before that at the block's start (1024).
#if JUCE_MAJOR_VERSION > 8 || (JUCE_MAJOR_VERSION == 8 && (JUCE_MINOR_VERSION > 0 || JUCE_BUILDNUMBER >= 4))
    const std::size_t controllerFrame = 1100;
#else
    const std::size_t controllerFrame = 1024;
#endif
    for (std::size_t i = 0; i < 2048; ++i)
    {
        // The left channel is the level of the held note: 127/127 = 1 from frame 700, 64/127 once
        // the controller is applied, and zero from the note-off at 1300.
        const float expected = i < 700 ? 0.0f : i < controllerFrame ? 1.0f : i < 1300 ? 64.0f / 127.0f : 0.0f;
        ASSERT_EQ(out[2 * i], expected) << "frame " << i;
    }
    double peak = 0.0;
    for (const float sample : out)
        peak = std::max(peak, std::abs(static_cast<double>(sample)));
    EXPECT_EQ(static_cast<double>(reply["peak"]), peak); // 1536: the right channel's time in samples

    // The right channel carries the play head at each block start.
    for (std::size_t block = 0; block < 4; ++block)
    {
        const double p = 512.0 * block;
        // Quarter notes are frames * tempo / (60 * rate). The last block starts at 1536 frames,
        // about 0.052 quarter notes, so all four blocks lie in the first 3/4 bar and the expected
        // bar start is 0.
        const double ppq = p * 90.0 / (60.0 * 44100.0);
        // Samples are interleaved, so the right channel of a block starts at offset 1 and at()
        // moves two floats per step.
        const float* transport = &out[2 * 512 * block + 1];
        const auto at = [&](int k) { return transport[2 * k]; };
        EXPECT_EQ(at(0), static_cast<float>(p));
        // Quarter notes and seconds come from divisions that may round differently on the two
        // sides, so they get the few units of tolerance of EXPECT_FLOAT_EQ. The whole numbers are
        // compared exactly.
        EXPECT_FLOAT_EQ(at(1), static_cast<float>(ppq));
        EXPECT_EQ(at(2), 90.0f);
        EXPECT_EQ(at(3), 3.0f);
        EXPECT_EQ(at(4), 4.0f);
        EXPECT_EQ(at(5), 1.0f);
        EXPECT_FLOAT_EQ(at(6), static_cast<float>(3.0 * std::floor(ppq / 3.0)));
        EXPECT_FLOAT_EQ(at(7), static_cast<float>(p / 44100.0));
    }
}

TEST_F(RenderThroughPlugins, ModuleWithThreeProcessors)
{
    const auto input = writeInput(700);
    // The identifiers are taken from an inspect of the same module, so the test does not depend on
    // how they are spelled.
    const auto run = runRequest(folder.path(), juce::JSON::parse("{\"action\": \"inspect\", \"pluginPath\": "
                                                                 + quoted(VORN_TEST_MULTI_VST3) + "}"));
    const auto plugins = run.result()["plugins"];
    // This has to stop the test on a wrong count, because the cases below index into the list.
    ASSERT_EQ(plugins.size(), 3);

    // The three processors are told apart by what they do to the samples: one applies a gain of
    // 0.5 by default, one inverts, one swaps the channels. In the last case i ^ 1 pairs the
    // interleaved indices 0 with 1 and 2 with 3. Without an identifier the processor with the gain
    // runs.
    const struct { juce::String extra; std::function<float(std::size_t)> expected; } cases[] = {
        {"", [&](std::size_t i) { return input[i] * 0.5f; }},
        {R"(, "parameters": [{"index": 0, "value": 0.25}])", [&](std::size_t i) { return input[i] * 0.25f; }},
        {", \"identifier\": " + juce::JSON::toString(plugins[1]["identifier"]), [&](std::size_t i) { return -input[i]; }},
        {", \"identifier\": " + juce::JSON::toString(plugins[2]["identifier"]), [&](std::size_t i) { return input[i ^ 1u]; }},
    };
    for (const auto& c : cases)
    {
        renderOk(request(VORN_TEST_MULTI_VST3, 700, c.extra));
        const auto out = readFloats(folder / "out.f32");
        ASSERT_EQ(out.size(), input.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], c.expected(i)) << c.extra << " sample " << i;
    }
}

TEST_F(RenderThroughPlugins, PluginRefusingEveryLayoutRunsWithItsOwnStereoBuses)
{
    // It refuses even the arrangements it has; those are what the host asks for.
    const auto input = writeInput(700);
    // Parameter 6 at 1 turns the refusal on. It is sent as state, and the output must still equal
    // the input bit for bit in value, which shows that the render went ahead on the plug-in's own
    // buses.
    writeTestPluginState(VORN_TEST_EFFECT_VST3, {{6, 1.0f}}, (folder / "refuse.state").string());
    renderOk(request(VORN_TEST_EFFECT_VST3, 700, ", \"statePath\": " + quoted(folder / "refuse.state")));
    EXPECT_EQ(readFloats(folder / "out.f32"), input);
}

TEST_F(RenderThroughPlugins, CrashingPluginEndsTheProcessBySignal)
{
    writeInput(100);
    // Index 4 is the effect's crash switch, as the text it prints further down shows.
    const auto run = runRequest(folder.path(), request(VORN_TEST_EFFECT_VST3, 100, R"(, "parameters": [{"index": 4, "value": 1}])"));
    // The host reports the crash and still ends by the signal itself, so a parent can tell a crash
    // from an ordinary error exit.
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_NE(run.err.find("\n*** Plugin process "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("signal 11"), std::string::npos) << run.err;
    // Neither a success nor an error result may appear on standard output, so the search is for
    // the key alone.
    EXPECT_EQ(run.out.find("\"ok\""), std::string::npos) << run.out;
    // What the plug-in printed went to standard error, not into the protocol.
    EXPECT_EQ(run.out.find("crashing as asked"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Vorn Test Effect: crashing as asked"), std::string::npos) << run.err;
    // The crash takes the partial output file with it.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

TEST_F(RenderThroughPlugins, APluginThatEndsTheProcessNeverReportsSuccess)
{
    // Counts the files a render writes to before its output is complete, recognised by the marker
    // in their names.
    const auto partials = [this] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            count += entry.path().filename().string().find(".partial-") != std::string::npos ? 1 : 0;
        return count;
    };
    // The unruly effect's fault switch (index 0): 5 calls exit(0), 6 calls _exit(3).
    const auto exiting = [this](int fault) {
        // Parameter values run from 0 to 1, so the fault number is sent in tenths: 5 becomes 0.5
        // and 6 becomes 0.6.
        return request(VORN_TEST_UNRULY_VST3, 4096,
                       R"(, "parameters": [{"index": 0, "value": )" + juce::String(fault / 10.0) + "}]");
    };
    writeInput(4096);
    // An earlier output of one frame stands in the way, so the test can tell whether a failed
    // render touched it.
    writeFloats(folder / "out.f32", {0.5f, 0.25f});

    // exit() runs the exit handlers: an error result, status 1, no partial file.
    const auto exited = runRequest(folder.path(), exiting(5));
    // The plug-in asked for status 0, which a parent would read as success. The host has to turn
    // it into 1 and keeps the original code in the message.
    EXPECT_EQ(exited.exitStatus, 1) << exited.err;
    EXPECT_EQ(juce::JSON::toString(exited.result(), true),
              R"j({"ok": false, "error": "The plugin ended the process (exit code 0)"})j") << exited.out;
    EXPECT_EQ(partials(), 0);

    // _exit() runs nothing: the plug-in's status, no result line, the partial file stays ...
    const auto ended = runRequest(folder.path(), exiting(6));
    EXPECT_EQ(ended.exitStatus, 3) << ended.err;
    EXPECT_EQ(ended.out.find("\"ok\""), std::string::npos) << ended.out;
    EXPECT_EQ(partials(), 1);
    // ... until the next render of the same output, which finds its writer gone.
    EXPECT_EQ(readFloats(folder / "out.f32"), (std::vector<float>{0.5f, 0.25f})) << "the old output stays";
    // No fault is requested this time, so the render completes, replaces the old output and clears
    // the leftover of the previous run.
    renderOk(request(VORN_TEST_UNRULY_VST3, 4096));
    EXPECT_EQ(partials(), 0);
    EXPECT_EQ(readFloats(folder / "out.f32").size(), 2u * 4096);
}

TEST_F(RenderThroughPlugins, HangingPluginNeverReportsSuccess)
{
    writeInput(100);
    HostOptions options;
    // A short limit keeps the test quick; the plug-in would otherwise hang until the default
    // limit.
    options.timeoutSeconds = 3.0;
    const auto run = runRequest(folder.path(), request(VORN_TEST_EFFECT_VST3, 100, R"(, "parameters": [{"index": 5, "value": 1}])"),
                                options);
    // SIGKILL cannot be caught, so the process gets no chance to write a result after it.
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(run.out.find("\"ok\""), std::string::npos) << run.out;
}
// "keyPath" feeds the first auxiliary input: stereo, or the mean of both
// channels into a mono one; without it the input stays disabled (the test
// plug-in then multiplies by silence). Output = input x key, sample for sample.
TEST_F(RenderThroughPlugins, KeyFeedsTheSideChainInput)
{
    constexpr int frames = 1300;
    const auto input = writeInput(frames);
    std::vector<float> key;
    // The two key channels differ, so their mean differs from either one. Frame 0 holds 0.5 and
    // -0.45, with a mean of 0.025.
    for (int i = 0; i < frames; ++i)
        key.insert(key.end(), {0.5f + 0.4f * std::sin(0.003f * i), 0.25f - 0.7f * std::cos(0.02f * i)});
    writeFloats(folder / "key.f32", key);
    HostOptions monoKey;
    // The variable makes the test plug-in offer a mono side chain; the request itself stays the
    // same as in the stereo case.
    monoKey.environment = {{"VORN_TEST_SIDECHAIN_MONO", "1"}};

    const auto keyPath = ", \"keyPath\": " + quoted(folder / "key.f32");
    const struct
    {
        const char* name;
        juce::String extra;
        bool mono;
        bool keyed;
    } cases[] = {
        {"stereo key", keyPath, false, true},
        {"mono key", keyPath, true, true},
        {"no key", {}, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        renderOk(request(VORN_TEST_SIDECHAIN_VST3, frames, c.extra), c.mono ? monoKey : HostOptions{});
        const auto out = readFloats(folder / "out.f32");
        ASSERT_EQ(out.size(), input.size());
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // The index runs over interleaved samples, so samples 2 and 3 both belong to frame 1
            // and share one mean.
            const std::size_t frame = i / 2;
            const float mean = 0.5f * (key[2 * frame] + key[2 * frame + 1]);
            // Without a key the product is zero, possibly negative zero for a negative input; the
            // two compare equal. With a mono key both output channels are multiplied by the same
            // mean.
            const float k = !c.keyed ? 0.0f : c.mono ? mean : key[i];
            ASSERT_EQ(out[i], input[i] * k) << "sample " << i;
        }
    }
}

} // namespace
} // namespace vorn
