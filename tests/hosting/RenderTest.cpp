// The offline render loop, seen from inside a recording processor.
#include "FailureOf.h"
#include "ProbeProcessor.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "hosting/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace vorn
{
namespace
{
using test::ProbeProcessor;

// Runs render() in this process on a ProbeProcessor, which records the blocks, MIDI and play head
// positions it is given. A test writes a ramp as input, sets the probe's latency or a callback
// that runs after each block, renders, and then compares the recorded blocks, the output file and
// the reply. The ramp makes a sample's value equal to its frame number, so shifts can be read
// directly from the output. Blocks have at most 512 frames, and most of the expected counts follow
// from that.
struct Timeline
{
    std::int64_t frames = 0;
    juce::String extra; // more request members, each with a leading comma
};

class RenderLoop : public ::testing::Test
{
protected:
    RenderRequest request(const Timeline& timeline, double sampleRate = 48000.0)
    {
        // The paths are escaped as JSON strings. The 7/8 bar is 7 * 4 / 8 = 3.5 quarter notes
        // long, which the play head test relies on.
        const auto json = "{\"inputPath\": " + juce::String(test::jsonString(input.string()))
                        + ", \"outputPath\": " + juce::String(test::jsonString(output.string()))
                        + ", \"frames\": " + juce::String(timeline.frames) + ", \"sampleRate\": " + juce::String(sampleRate)
                        + ", \"tempo\": 123, \"timeSig\": {\"num\": 7, \"den\": 8}" + timeline.extra + "}";
        return RenderRequest(juce::JSON::parse(json), true);
    }

    // Input frame i is (i, -i) so every sample says where it came from.
    void writeRamp(std::int64_t frames, std::size_t extraBytes = 0)
    {
        // Floats hold whole numbers exactly up to 2^24, far above the longest ramp here, so the
        // samples can be compared for equality.
        std::vector<float> samples;
        for (std::int64_t i = 0; i < frames; ++i)
            samples.insert(samples.end(), {static_cast<float>(i), -static_cast<float>(i)});
        test::writeFloats(input, samples);
        // The added bytes leave an incomplete frame at the end of the file.
        if (extraBytes > 0)
            std::filesystem::resize_file(input, std::filesystem::file_size(input) + extraBytes);
    }

    std::vector<int> blockSizes() const
    {
        // The list covers all the blocks the probe has recorded, so a render that starts over
        // shows the blocks of its abandoned pass as well.
        std::vector<int> sizes;
        for (const auto& block : probe.blocks)
            sizes.push_back(block.frames);
        return sizes;
    }

    // The folder must stay above the two paths, because members are initialised in the order of
    // their declaration and the paths are built from it.
    test::TempDir folder;
    std::filesystem::path input = folder / "in.f32";
    std::filesystem::path output = folder / "out.f32";
    ProbeProcessor probe;
};

TEST_F(RenderLoop, CompensatesLatencyAndRendersTheTail)
{
    writeRamp(1537);
    probe.latency = 37;
    const auto reply = render(probe, false, request({1537, ", \"tailSeconds\": 0.01"}));

    // 1537 input frames, 480 of tail and 37 of latency make 2054 frames to process, which is 4 *
    // 512 + 6.
    EXPECT_EQ(blockSizes(), (std::vector<int>{512, 512, 512, 512, 6}));
    const auto out = test::readFloats(output);
    ASSERT_EQ(out.size(), 2u * 2017u);
    // The probe passes input through, so output frame i is timeline frame i + 37.
    for (std::size_t i = 0; i < 2017; ++i)
    {
        // The input runs out 37 frames early in the output: frame 1499 holds the last value, 1536,
        // and zeros follow.
        const float expected = i + 37 < 1537 ? static_cast<float>(i + 37) : 0.0f;
        ASSERT_EQ(out[2 * i], expected) << i;
        ASSERT_EQ(out[2 * i + 1], -expected) << i;
    }
    EXPECT_EQ(static_cast<juce::int64>(reply["frames"]), 2017);
    EXPECT_EQ(static_cast<double>(reply["peak"]), 1536.0);
    EXPECT_EQ(static_cast<double>(reply["sampleRate"]), 48000.0);
    // The text is compared as a whole, which also fixes the order of the members and the way whole
    // numbers are written.
    EXPECT_EQ(juce::JSON::toString(reply, true), R"({"ok": true, "peak": 1536.0, "frames": 2017, "sampleRate": 48000.0})");
    EXPECT_EQ(probe.releaseCalls, 1);
    // The processor must not be left pointing at a play head once the render is over.
    EXPECT_EQ(probe.getPlayHead(), nullptr);
    EXPECT_TRUE(probe.blocks[0].nonRealtime);
}

TEST_F(RenderLoop, EmptyTimelines)
{
    struct Case { int latency; std::vector<int> blocks; };
    // Without latency there is nothing to process and no block runs. With 37 frames of latency one
    // block of 37 still runs, but its output is dropped. In both cases the old output is replaced
    // by an empty file.
    for (const auto& c : {Case{0, {}}, Case{37, {37}}})
    {
        writeRamp(0);
        // Both cases share the fixture's probe, so the blocks of the first must be cleared.
        probe.blocks.clear();
        probe.latency = c.latency;
        test::writeText(output, "old");
        const auto reply = render(probe, false, request({0}));
        EXPECT_EQ(blockSizes(), c.blocks);
        EXPECT_TRUE(std::filesystem::exists(output));
        EXPECT_EQ(std::filesystem::file_size(output), 0u);
        EXPECT_EQ(static_cast<juce::int64>(reply["frames"]), 0);
        EXPECT_EQ(static_cast<double>(reply["peak"]), 0.0);
    }
}

TEST_F(RenderLoop, InputLengthIsCheckedBeforeThePluginIsTouched)
{
    // Surplus bytes at the end of the input are ignored; only too few are an error.
    writeRamp(100, 3);
    EXPECT_NO_THROW(render(probe, false, request({100})));

    // 100 frames need 800 bytes, and the file is cut to 799.
    std::filesystem::resize_file(input, 100 * 8 - 1);
    test::writeText(output, "keep");
    // A new probe is needed because the successful render above has already prepared the other
    // one.
    ProbeProcessor fresh;
    EXPECT_EQ(test::failureOf([&] { render(fresh, false, request({100})); }), "Input is shorter than frames * 8 bytes");
    EXPECT_EQ(fresh.prepareCalls, 0);
    // A failed render leaves an existing output as it was.
    EXPECT_EQ(test::readText(output), "keep");
}

TEST_F(RenderLoop, MidiReachesTheBlockHoldingItsFrame)
{
    writeRamp(2048);
    // The frames sit at block edges: 511 is the last frame of block 0, 1024 the first of block 2
    // and 2047 the last of block 3. The two events at 511 must arrive in the order of the request,
    // although the one at 1024 is listed first.
    render(probe, false, request({2048, R"(, "midi": [
        {"sample": 1024, "status": 178, "data1": 7, "data2": 127},
        {"sample": 511, "status": 177, "data1": 7, "data2": 0},
        {"sample": 511, "status": 193, "data1": 9, "data2": 99},
        {"sample": 2047, "status": 208, "data1": 64, "data2": 1}])"}));

    ASSERT_EQ(probe.blocks.size(), 4u);
    using Bytes = std::vector<juce::uint8>;
    ASSERT_EQ(probe.blocks[0].midi.size(), 2u);
    EXPECT_EQ(probe.blocks[0].midi[0].offset, 511);
    EXPECT_EQ(probe.blocks[0].midi[0].bytes, (Bytes{177, 7, 0}));
    EXPECT_EQ(probe.blocks[0].midi[1].offset, 511);
    EXPECT_EQ(probe.blocks[0].midi[1].bytes, (Bytes{193, 9})); // program change: two bytes
    EXPECT_TRUE(probe.blocks[1].midi.empty());
    ASSERT_EQ(probe.blocks[2].midi.size(), 1u);
    EXPECT_EQ(probe.blocks[2].midi[0].offset, 0);
    EXPECT_EQ(probe.blocks[2].midi[0].bytes, (Bytes{178, 7, 127}));
    ASSERT_EQ(probe.blocks[3].midi.size(), 1u);
    EXPECT_EQ(probe.blocks[3].midi[0].offset, 511);
    EXPECT_EQ(probe.blocks[3].midi[0].bytes, (Bytes{208, 64})); // channel pressure: two bytes
}

TEST_F(RenderLoop, PlayHeadFollowsEachBlock)
{
    // Long enough to pass the first 7/8 bar (3.5 quarter notes, about 75,293 frames).
    writeRamp(76000);
    render(probe, false, request({76000}, 44100.0));
    // 76000 frames fill 148 blocks and part of another, which makes 149.
    ASSERT_EQ(probe.blocks.size(), 149u);
    for (std::size_t b = 0; b < probe.blocks.size(); ++b)
    {
        const auto& block = probe.blocks[b];
        // This must stop the test, since the lines below read optional values that would be
        // missing.
        ASSERT_TRUE(block.hadPosition);
        const auto& position = block.position;
        const auto p = static_cast<std::int64_t>(b * 512);
        const double ppq = p * 123.0 / (60.0 * 44100.0);
        EXPECT_EQ(*position.getTimeInSamples(), p);
        EXPECT_DOUBLE_EQ(*position.getTimeInSeconds(), p / 44100.0);
        EXPECT_EQ(*position.getBpm(), 123.0);
        EXPECT_EQ(position.getTimeSignature()->numerator, 7);
        EXPECT_EQ(position.getTimeSignature()->denominator, 8);
        EXPECT_DOUBLE_EQ(*position.getPpqPosition(), ppq);
        EXPECT_DOUBLE_EQ(*position.getPpqPositionOfLastBarStart(), 3.5 * std::floor(ppq / 3.5));
        EXPECT_TRUE(position.getIsPlaying());
        EXPECT_FALSE(position.getIsRecording());
        EXPECT_FALSE(position.getIsLooping());
        // Values the offline render has nothing to say about are left unset, not filled with
        // zeros.
        EXPECT_FALSE(position.getLoopPoints().hasValue());
        EXPECT_FALSE(position.getFrameRate().hasValue());
        EXPECT_FALSE(position.getHostTimeNs().hasValue());
    }
    // Block 147 starts at frame 75264, about 3.4987 quarter notes, still in the first bar. Block
    // 148 starts at 75776, about 3.5225, so its bar start moves to 3.5.
    EXPECT_EQ(*probe.blocks[147].position.getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_EQ(*probe.blocks[148].position.getPpqPositionOfLastBarStart(), 3.5);
}

TEST_F(RenderLoop, AutomationUsesTheValueAtEachBlockStart)
{
    writeRamp(1536);
    // With values 256 frames apart, the blocks at 0 and 512 read values 0 and 2. The 1.0 between
    // them is skipped, and the block at 1024 is past the end and keeps 0.5. The second lane, for
    // index 7, must neither stop the render nor reach the probe's parameter.
    render(probe, false, request({1536, R"(, "automation": [{"index": 0, "values": [0.0, 1.0, 0.5]},
                                                          {"index": 7, "values": [1.0]}])"}));
    ASSERT_EQ(probe.blocks.size(), 3u);
    EXPECT_EQ(probe.blocks[0].parameter, 0.0f);
    EXPECT_EQ(probe.blocks[1].parameter, 0.5f);
    EXPECT_EQ(probe.blocks[2].parameter, 0.5f);
}

TEST_F(RenderLoop, LatencyLimitIsTenSeconds)
{
    writeRamp(0);
    // At 48000 Hz ten seconds are 480000 frames. Exactly that much is accepted, and one frame more
    // is refused.
    probe.latency = 480000;
    EXPECT_EQ(static_cast<juce::int64>(render(probe, false, request({0}))["frames"]), 0);

    ProbeProcessor tooLate;
    tooLate.latency = 480001;
    test::writeText(output, "keep");
    EXPECT_EQ(test::failureOf([&] { render(tooLate, false, request({0})); }), "Plugin latency exceeds 10 seconds");
    EXPECT_EQ(test::readText(output), "keep");
    // The refusal comes after preparation, so the plug-in must be released and its play head taken
    // away on this path too.
    EXPECT_EQ(tooLate.releaseCalls, 1);
    EXPECT_EQ(tooLate.getPlayHead(), nullptr);
}

TEST_F(RenderLoop, FaultsAfterPreparationReleaseThePlugin)
{
    struct Case
    {
        const char* name;
        std::function<void(ProbeProcessor&, int, juce::AudioBuffer<float>&)> fault;
        // Counts from zero over the blocks of all passes, so the render must stop right after this
        // one and the probe must hold one block more than this number.
        std::size_t failingBlock;
        const char* message;
        int releases = 1; // one per pass over the timeline
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN is placed at frame 3, within the 10 latency frames that never reach the output, so
    // dropped frames must be checked as well.
    const Case cases[] = {
        // Every pass starts again and ends after its first block: four passes.
        {"latency that never settles", [](ProbeProcessor& p, int block, auto&) { p.setLatencySamples(11 + block); }, 3,
         "Plugin changed latency during render; re-render with stable settings", 4},
        {"NaN in the latency region", [nan](ProbeProcessor&, int block, auto& b) { if (block == 0) b.setSample(1, 3, nan); }, 0,
         "Plugin produced a nonfinite sample"},
        {"infinity in the tail", [](ProbeProcessor&, int block, auto& b) {
             // Block 2 starts at frame 1024, which is output frame 1014 after the latency and so
             // lies beyond the 1000 input frames.
             if (block == 2) b.setSample(0, 0, std::numeric_limits<float>::infinity()); }, 2,
         "Plugin produced a nonfinite sample"},
    };
    writeRamp(1000);
    for (const auto& c : cases)
    {
        // This probe hides the fixture's, so the counters start at zero for each case.
        ProbeProcessor probe;
        probe.latency = 10;
        probe.afterBlock = [&](int block, juce::AudioBuffer<float>& buffer) { c.fault(probe, block, buffer); };
        EXPECT_EQ(test::failureOf([&] { render(probe, false, request({1000, ", \"tailSeconds\": 0.01"})); }), c.message)
            << c.name;
        EXPECT_EQ(probe.blocks.size(), c.failingBlock + 1) << c.name;
        EXPECT_EQ(probe.releaseCalls, c.releases) << c.name;
        EXPECT_EQ(probe.getPlayHead(), nullptr) << c.name;
    }
}

TEST_F(RenderLoop, LatencyReportedAfterTheFirstBlockRendersAgainFromTheStart)
{
    // Reads 0 after every preparation and 37 once a block has run, as
    // plug-ins that learn their latency while processing do.
    writeRamp(1537);
    probe.latency = 0;
    // The second pass reports the same 37 again, so the latency has settled and no third pass is
    // needed.
    probe.afterBlock = [&](int, juce::AudioBuffer<float>&) { probe.setLatencySamples(37); };
    test::writeText(output, "old");
    const auto reply = render(probe, false, request({1537, ", \"tailSeconds\": 0.01"}));

    // One block of the first pass, then the whole timeline with 37 frames more.
    EXPECT_EQ(blockSizes(), (std::vector<int>{512, 512, 512, 512, 512, 6}));
    EXPECT_EQ(probe.prepareCalls, 2);
    EXPECT_EQ(probe.releaseCalls, 2);
    const auto out = test::readFloats(output);
    ASSERT_EQ(out.size(), 2u * 2017u);
    // The output must be the same as with a latency known from the start, with nothing left of the
    // abandoned block.
    for (std::size_t i = 0; i < 2017; ++i)
    {
        const float expected = i + 37 < 1537 ? static_cast<float>(i + 37) : 0.0f;
        ASSERT_EQ(out[2 * i], expected) << i;
        ASSERT_EQ(out[2 * i + 1], -expected) << i;
    }
    // The second pass sees the timeline from its start again.
    EXPECT_EQ(probe.blocks[1].position.getTimeInSamples().orFallback(-1), 0);
    EXPECT_EQ(static_cast<juce::int64>(reply["frames"]), 2017);
}

TEST_F(RenderLoop, InstrumentsGetSilenceAndNoInputFile)
{
    // The probe is built with a stereo output bus and no input bus, as an instrument has.
    ProbeProcessor instrument(ProbeProcessor::Buses().withOutput("Output", juce::AudioChannelSet::stereo(), true));
    bool silent = true;
    // The probe passes its buffer through, so what the callback sees is still what the host handed
    // over, and it is checked before being overwritten. Then each block is cleared and marked with
    // 0.25 in its first left sample.
    instrument.afterBlock = [&](int, juce::AudioBuffer<float>& buffer) {
        silent = silent && buffer.getMagnitude(0, buffer.getNumSamples()) == 0.0f;
        buffer.applyGain(0.0f);
        buffer.setSample(0, 0, 0.25f);
    };
    // No input file exists at all.
    const auto reply = render(instrument, true, request({1024}));
    EXPECT_TRUE(silent);
    EXPECT_EQ(instrument.getTotalNumInputChannels(), 0);
    const auto out = test::readFloats(output);
    ASSERT_EQ(out.size(), 2048u);
    EXPECT_EQ(out[0], 0.25f);
    // The second block's mark lands at frame 512, which is index 1024 in the interleaved output.
    EXPECT_EQ(out[2 * 512], 0.25f);
    EXPECT_EQ(static_cast<double>(reply["peak"]), 0.25);
}
} // namespace
} // namespace vorn
