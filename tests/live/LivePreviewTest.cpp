// The preview's playback object on its own: looping, resampling, MIDI at the
// loop's wrap, pause, restart, the device's channel counts and the chain.
#include "Recorder.h"
#include "live/LivePreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace vorn::test
{
namespace
{
// The input path is a placeholder: the tests hand their samples straight to LivePreview. Tempo 120
// and 3/4 are fixed here, and the transport test counts on them.
RenderRequest timeline(std::int64_t frames, double sampleRate, const juce::String& midi = "[]")
{
    const auto json = "{\"inputPath\": \"unused.raw\", \"frames\": " + juce::String(frames) +
                      ", \"sampleRate\": " + juce::String(sampleRate) +
                      ", \"tempo\": 120, \"timeSig\": {\"num\": 3, \"den\": 4}, \"midi\": " + midi + "}";
    return RenderRequest(juce::JSON::parse(json), false);
}

// Frames x 2 interleaved samples: left(k), right(k).
template <typename Left, typename Right>
std::vector<float> samples(std::int64_t frames, Left left, Right right)
{
    std::vector<float> made;
    for (std::int64_t k = 0; k < frames; ++k)
    {
        made.push_back(left(k));
        made.push_back(right(k));
    }
    return made;
}

// A preview over recorders, started on a device of `deviceRate`.
struct Rig
{
    // The first recorder doubles its input and later ones pass it on unchanged, so a test can tell
    // the chain's output from its input. The recorders stay owned by the rig; the chain holds
    // plain pointers to them.
    Rig(RenderRequest request, std::vector<float> input, int members = 1, bool instrument = false,
        std::int64_t startFrame = 0, double deviceRate = 48000.0, int block = 256)
        : timeline(std::move(request))
    {
        std::vector<juce::AudioProcessor*> chain;
        for (int m = 0; m < members; ++m)
        {
            recorders.push_back(std::make_unique<Recorder>(m == 0 ? 2.0f : 1.0f));
            chain.push_back(recorders.back().get());
        }
        preview = std::make_unique<LivePreview>(chain, std::move(input), instrument, timeline, startFrame);
        // The play head belongs to the preview, so it can be attached only after the preview is
        // made, and it must be in place before start().
        for (auto& recorder : recorders)
            recorder->setPlayHead(&preview->playHead);
        preview->start(deviceRate, block);
    }

    // Plays one device block of `frames` into `channels` outputs; returns them.
    std::vector<std::vector<float>> play(int frames, int channels = 2)
    {
        // Filled with -9, a value the tests do not expect, so a sample that process() leaves
        // unwritten cannot pass for silence.
        std::vector<std::vector<float>> outputs(static_cast<size_t>(channels), std::vector<float>(frames, -9.0f));
        std::vector<float*> pointers;
        for (auto& channel : outputs)
            pointers.push_back(channel.data());
        preview->process(pointers.data(), channels, frames);
        return outputs;
    }

    Recorder& first() { return *recorders.front(); }

    // Members are destroyed in reverse order, so the preview goes first, while the recorders and
    // the timeline it was given still exist.
    RenderRequest timeline;
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::unique_ptr<LivePreview> preview;
};

// Controller 123 with value 0 is MIDI's all-notes-off; the channel sits in the low half of the
// status byte, so channel 3 gives 0xB3, 123, 0.
bool isAllNotesOff(const RecordedEvent& event, int channel)
{
    return event.bytes == std::vector<juce::uint8>{static_cast<juce::uint8>(0xB0 + channel), 123, 0};
}

// Checks that events[from, from + 16) are the all-notes-off of the 16 channels at `frame`.
void expectAllNotesOff(const std::vector<RecordedEvent>& events, size_t from, std::int64_t frame)
{
    // A failed assertion leaves only this helper, and the calling test goes on. It does keep the
    // indexing below within the list.
    ASSERT_GE(events.size(), from + 16);
    for (int channel = 0; channel < 16; ++channel)
    {
        EXPECT_TRUE(isAllNotesOff(events[from + channel], channel)) << "channel " << channel;
        EXPECT_EQ(events[from + channel].frame, frame);
    }
}

// 0x90 is the status 144 used in the requests: note on, first channel, key 60, velocity 100.
const std::vector<juce::uint8> noteOn{0x90, 60, 100};
} // namespace

TEST(LivePreview, ResamplesA44100LoopOnA48000DeviceLikeALinearReference)
{
    constexpr std::int64_t frames = 44100;
    auto left = [](std::int64_t k) { return static_cast<float>(std::sin(0.05 * static_cast<double>(k))); };
    auto right = [](std::int64_t k) { return static_cast<float>(0.5 * std::cos(0.013 * static_cast<double>(k))); };
    // 100 blocks of 480 make 48000 device frames, one second, which is the length of the loop at
    // 44100 Hz.
    Rig rig(timeline(frames, 44100.0), samples(frames, left, right), 1, false, 0, 48000.0, 480);
    EXPECT_EQ(rig.preview->deviceRate.load(), 48000.0);

    // Reference: device frame d reads source position d x 147 / 160 exactly.
    double worst = 0.0;
    for (int block = 0; block < 100; ++block)
    {
        rig.play(480);
        for (int i = 0; i < 480; ++i)
        {
            const std::int64_t d = block * 480 + i;
            // 44100 / 48000 reduces to 147 / 160. Integer arithmetic keeps the reference free of
            // accumulated rounding: frame 1 reads position 0 with fraction 0.91875, and frame 160
            // reads exactly 147.
            const std::int64_t whole = d * 147 / 160;
            const double f = static_cast<double>(d * 147 % 160) / 160.0;
            // The last source frame is blended with frame 0, as the loop continues there.
            const std::int64_t next = whole + 1 < frames ? whole + 1 : 0;
            const double expectedLeft = left(whole) * (1.0 - f) + left(next) * f;
            const double expectedRight = right(whole) * (1.0 - f) + right(next) * f;
            // The recorder's left and right hold what reached the chain, before its gain of 2, so
            // they compare directly with the source.
            worst = std::max({worst, std::abs(rig.first().left[static_cast<size_t>(d)] - expectedLeft),
                              std::abs(rig.first().right[static_cast<size_t>(d)] - expectedRight)});
        }
    }
    EXPECT_LT(worst, 1e-6);
    // 48,000 device frames take exactly one pass of the 44,100-frame loop.
    const double position = rig.preview->currentPosition();
    // Rounding may leave the position just below 44100 or just past 0. Both are the same place in
    // the loop, so the nearer end counts.
    EXPECT_LT(std::min(position, frames - position), 1e-6) << position;
}

TEST(LivePreview, InterpolatesAcrossTheLoopEnd)
{
    // 12 kHz on a 48 kHz device: a quarter source frame per device frame.
    auto input = samples(100, [](std::int64_t k) { return static_cast<float>(k + 1); },
                         [](std::int64_t k) { return -static_cast<float>(k + 1); });
    // Starts on the last frame, which holds 100, and moves towards frame 0, which holds 1. Each
    // quarter step takes off 99 / 4 = 24.75, giving 100, 75.25, 50.5, 25.75 and then 1.
    Rig rig(timeline(100, 12000.0), input, 1, false, 99);
    const auto out = rig.play(5);
    const std::vector<float> expected{100.0f, 75.25f, 50.5f, 25.75f, 1.0f};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_FLOAT_EQ(rig.first().left[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(rig.first().right[i], -expected[i]) << i;
        EXPECT_FLOAT_EQ(out[0][i], 2.0f * expected[i]) << "the chain's output reaches the device";
    }
}

TEST(LivePreview, SendsTheEventAtSampleZeroOnEveryPassAfterAllNotesOff)
{
    Rig rig(timeline(100, 48000.0, R"([{"sample": 0, "status": 144, "data1": 60, "data2": 100}])"),
            std::vector<float>(200, 0.0f), 1, true);
    rig.play(256);
    const auto& events = rig.first().events;
    // 256 frames cover the 100-frame loop two and a half times: one note at the start, then two
    // wraps with 16 notes-off and one note each, 1 + 2 x 17 = 35.
    ASSERT_EQ(events.size(), 35u);
    EXPECT_EQ(events[0].bytes, noteOn);
    EXPECT_EQ(events[0].frame, 0);
    // The position wraps after device frame 99: notes off, then the event again.
    expectAllNotesOff(events, 1, 99);
    EXPECT_EQ(events[17].bytes, noteOn);
    EXPECT_EQ(events[17].frame, 100);
    expectAllNotesOff(events, 18, 199);
    EXPECT_EQ(events[34].bytes, noteOn);
    EXPECT_EQ(events[34].frame, 200);
}

TEST(LivePreview, SendsEachEventOnceWhereItFallsWhenResampling)
{
    // 44.1 kHz events on a 48 kHz device: each arrives at the first device
    // frame whose next position passes it, program changes as two bytes.
    Rig rig(timeline(1000, 44100.0,
                     R"([{"sample": 10, "status": 144, "data1": 60, "data2": 1},
                         {"sample": 500, "status": 192, "data1": 5, "data2": 0}])"),
            std::vector<float>(2000, 0.0f), 1, true);
    // 1000 device frames cover 918.75 source frames, less than the loop, so no wrap adds notes-off
    // or repeats an event.
    rig.play(1000);
    const auto& events = rig.first().events;
    ASSERT_EQ(events.size(), 2u);
    // Device frame d covers source positions [d x 0.91875, (d + 1) x 0.91875).
    EXPECT_EQ(events[0].frame, 10); // 10.0 <= 10.1 < 11.025
    EXPECT_EQ(events[1].frame, 544); // 499.8 <= 500 < 500.7
    EXPECT_EQ(events[1].bytes, (std::vector<juce::uint8>{0xC0, 5}));
}

TEST(LivePreview, PauseSilencesNotesOnceFreezesAndResumesAtTheSamePosition)
{
    // The event sits exactly on the border between the first two blocks, to show that pausing
    // there neither loses it nor sends it twice.
    Rig rig(timeline(1000, 48000.0, R"([{"sample": 64, "status": 144, "data1": 60, "data2": 100}])"),
            std::vector<float>(2000, 0.5f));
    rig.play(64);
    EXPECT_TRUE(rig.first().events.empty()) << "the event at 64 belongs to the next block";
    EXPECT_EQ(rig.preview->currentPosition(), 64.0);

    // togglePlaying() returns the new state: false for paused, true for playing.
    EXPECT_FALSE(rig.preview->togglePlaying());
    auto out = rig.play(64);
    // The recorder counts frames over all blocks, and 64 were played before the pause, so the
    // notes-off arrive at the very start of the paused block.
    expectAllNotesOff(rig.first().events, 0, 64);
    EXPECT_EQ(rig.first().events.size(), 16u);
    EXPECT_EQ(rig.preview->currentPosition(), 64.0);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[0][i], 0.0f) << "paused output is silent";
    EXPECT_FALSE(rig.first().positions.back().getIsPlaying());

    rig.play(64);
    EXPECT_EQ(rig.first().events.size(), 16u) << "notes are silenced once";
    EXPECT_EQ(rig.preview->currentPosition(), 64.0);

    EXPECT_TRUE(rig.preview->togglePlaying());
    out = rig.play(64);
    ASSERT_EQ(rig.first().events.size(), 17u);
    EXPECT_EQ(rig.first().events[16].bytes, noteOn) << "the event at the resumed position is sent";
    // The chain keeps running while paused, so the recorder's count goes on: 64 played and 2 x 64
    // paused frames make 192, while the loop position is still 64.
    EXPECT_EQ(rig.first().events[16].frame, 192);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(rig.preview->currentPosition(), 128.0);
    EXPECT_TRUE(rig.first().positions.back().getIsPlaying());
}

TEST(LivePreview, RestartJumpsToTheStartFrameAndSilencesNotes)
{
    Rig rig(timeline(1000, 48000.0), std::vector<float>(2000, 0.25f), 1, false, 300);
    rig.play(100);
    EXPECT_EQ(rig.preview->currentPosition(), 400.0);
    rig.preview->requestRestart();
    rig.play(10);
    // The request takes effect at the start of the next block, which is recorder frame 100.
    expectAllNotesOff(rig.first().events, 0, 100);
    // The start frame 300 plus the 10 frames played since the restart.
    EXPECT_EQ(rig.preview->currentPosition(), 310.0);
    // The play head shows the position at the start of the block, already moved back to 300.
    EXPECT_EQ(*rig.first().positions.back().getTimeInSamples(), 300);

    // While paused a restart only moves the position.
    rig.preview->togglePlaying();
    // This block lets the pause take effect before the restart is requested, so the following one
    // tests a restart in the paused state.
    rig.play(10);
    rig.preview->requestRestart();
    rig.play(10);
    EXPECT_EQ(rig.preview->currentPosition(), 300.0);
}

TEST(LivePreview, RestartOnAOneFrameLoopKeepsPositionZero)
{
    // With a single frame, the next frame for interpolation is that same frame, so the output
    // stays at 0.5 x 2 = 1.
    Rig rig(timeline(1, 48000.0), {0.5f, -0.5f});
    const auto out = rig.play(8);
    EXPECT_EQ(out[0][7], 1.0f);
    rig.preview->requestRestart();
    rig.play(8);
    EXPECT_EQ(rig.preview->currentPosition(), 0.0);
}

// One step passes the end of the loop several times, so taking off the loop's length once would
// not bring the position back inside.
TEST(LivePreview, ALoopShorterThanOneStepStaysInside)
{
    // 384 kHz on an 8 kHz device: 48 source frames per device frame over a 5-frame loop.
    Rig rig(timeline(5, 384000.0), samples(5, [](std::int64_t k) { return float(k); }, [](std::int64_t) { return 0.0f; }),
            1, false, 0, 8000.0);
    rig.play(16);
    const double position = rig.preview->currentPosition();
    EXPECT_GE(position, 0.0);
    EXPECT_LT(position, 5.0);
    // 16 frames x 48 = 768 source frames, and 768 modulo 5 leaves 3.
    EXPECT_EQ(position, std::fmod(16 * 48.0, 5.0));
}

TEST(LivePreview, MonoDeviceGetsTheAverageAndFourChannelsGetTwoSilentOnes)
{
    // After the gain of 2 the chain gives 1.0 on the left and 0.5 on the right, so the mono output
    // is their mean, 0.75.
    Rig rig(timeline(100, 48000.0), samples(100, [](std::int64_t) { return 0.5f; }, [](std::int64_t) { return 0.25f; }));
    const auto mono = rig.play(16, 1);
    EXPECT_FLOAT_EQ(mono[0][5], (1.0f + 0.5f) * 0.5f);

    const auto four = rig.play(16, 4);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(four[0][i], 1.0f);
        EXPECT_EQ(four[1][i], 0.5f);
        // The buffers started at -9, so zeros here mean the extra channels were actively silenced
        // and not just skipped.
        EXPECT_EQ(four[2][i], 0.0f);
        EXPECT_EQ(four[3][i], 0.0f);
    }
    rig.play(16, 0); // nothing to write to
}

TEST(LivePreview, TheSecondMemberGetsTheFirstsOutputAndNoMidi)
{
    Rig rig(timeline(100, 48000.0, R"([{"sample": 3, "status": 144, "data1": 60, "data2": 100}])"),
            samples(100, [](std::int64_t k) { return float(k); }, [](std::int64_t) { return 1.0f; }), 2);
    rig.play(32);
    // Its recorded input is the first member's output: source frame 7 holds 7 on the left and 1 on
    // the right, which arrive as 14 and 2.
    const auto& second = *rig.recorders[1];
    ASSERT_EQ(second.left.size(), 32u);
    EXPECT_EQ(second.left[7], 14.0f);
    EXPECT_EQ(second.right[7], 2.0f);
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(rig.first().events.size(), 1u);
}

TEST(LivePreview, ReportsALoopingTransportOnTheRequestsTimeline)
{
    // 24 kHz request on a 48 kHz device, tempo 120, 3/4.
    Rig rig(timeline(48000, 24000.0), std::vector<float>(96000, 0.0f), 1, false, 36000);
    rig.play(100);
    rig.play(100);
    const auto& position = rig.first().positions.back();
    // The first block moved 100 x 0.5 = 50 source frames, and the play head gives the start of the
    // second block in the request's frames, not the device's.
    EXPECT_EQ(*position.getTimeInSamples(), 36050);
    EXPECT_DOUBLE_EQ(*position.getTimeInSeconds(), 36050.0 / 24000.0);
    EXPECT_DOUBLE_EQ(*position.getPpqPosition(), 36050.0 * 120.0 / (60.0 * 24000.0));
    // A 3/4 bar is 3 quarter notes long. Position 36050 is about 3.004 quarter notes, so the last
    // bar started at 3.
    EXPECT_DOUBLE_EQ(*position.getPpqPositionOfLastBarStart(), 3.0 * std::floor(*position.getPpqPosition() / 3.0));
    EXPECT_EQ(position.getTimeSignature()->numerator, 3);
    EXPECT_DOUBLE_EQ(*position.getBpm(), 120.0);
    EXPECT_TRUE(position.getIsLooping());
    EXPECT_TRUE(position.getIsPlaying());
    EXPECT_FALSE(position.getIsRecording());
    EXPECT_FALSE(position.getLoopPoints().hasValue());
}

TEST(LivePreview, PreparesTheChainAtTheDeviceRateAndReleasesIt)
{
    Rig rig(timeline(100, 44100.0), std::vector<float>(200, 0.0f), 2, false, 0, 96000.0, 128);
    for (auto& recorder : rig.recorders)
    {
        // The chain works at the device's 96000 Hz, not the request's 44100, because the input is
        // resampled before it reaches the first member.
        EXPECT_EQ(recorder->preparedRate, 96000.0);
        EXPECT_EQ(recorder->preparedBlock, 128);
    }
    // A longer block than announced still plays.
    EXPECT_EQ(rig.play(1024)[0].size(), 1024u);
    rig.preview->audioDeviceStopped();
    // Looks at the second member, so releasing just the head of the chain would not be enough.
    EXPECT_EQ(rig.recorders[1]->released, 1);
}
} // namespace vorn::test
