/*
 * Feeds impulses and noise through a delay line and the effects built on delays, and checks at
 * which frame each echo lands and how large it is. Most tests make an effect by name from its
 * settings, run a stereo buffer through it in place, and compare the peaks with figures for 48
 * kHz, where 10 ms is 480 frames. Where a tone filter shapes the echoes, the expected signal comes
 * from running the same low-pass separately over an impulse. The last test only asks that absurd
 * settings still give finite output.
 */
#include "Impulses.h"

#include "fx/Delays.h"

namespace vorn::fx::test {
namespace {

TEST(DelayLine, InfinitePositionsReadAStoredSample)
{
    DelayLine line(8);
    // Eight different values fill the eight slots, so a read that lands on another slot returns
    // another number and fails.
    for (int i = 0; i < 8; ++i) line.push(float(i + 1));
    EXPECT_EQ(line.read(HUGE_VAL), line.at(0));
    EXPECT_EQ(line.read(-HUGE_VAL), line.at(0));
    EXPECT_EQ(line.read(1e300), line.at(0)); // 1e300 is a multiple of 8
}

// The echo frame is the time in samples, rounded and held between 1 and 192000: 250 ms gives
// 12000, 5000 ms stops at 192000 and -40 ms becomes 1. A sync value picks a note length only if it
// is in the table after truncation, so 0.9 becomes 0 and means free time.
TEST(Delay, EchoTimeFromFreeTimeOrTempoSync)
{
    struct Case { double time, sync, tempo; int expectedFrame; };
    const Case cases[] = {
        { 250, 0, 120, 12000 },   // free time
        { 100, 4, 120, 12000 },   // eighth note at 120: 250 ms
        { 100, 2, 120, 24000 },   // quarter note: 500 ms
        { 100, 2.9, 120, 24000 }, // truncated to 2
        { 100, 8, 120, 4800 },    // out of the table: free time
        { 100, -1, 120, 4800 },
        { 100, 0.9, 120, 4800 },
        { 5000, 0, 120, 192000 }, // limited to four seconds
        { 0, 0, 120, 1 },         // at least one sample
        { -40, 0, 120, 1 },
        { 100, 2, 0, 4800 },      // no usable tempo: free time
    };
    for (const Case& c : cases)
    {
        auto delay = create("delay", rate);
        // A mix of 1 removes the dry impulse, and a tone of 20000 leaves the filter out, so the
        // peaks can be compared exactly.
        delay->setParams(params("delay", { { "time", c.time }, { "sync", c.sync }, { "mix", 1 }, { "tone", 20000 } }), c.tempo);
        // Ten frames more than the longest expected echo, at frame 192000. The unequal channels
        // would show up any crossing between them.
        Stereo audio = impulse(192010, 1.0, -0.5);
        run(*delay, audio, nullptr, 4096);
        const auto left = peaks(audio.left), right = peaks(audio.right);
        // ASSERT stops the test here, since the checks below index the first peak and an empty
        // list has none.
        ASSERT_EQ(left.size(), 1u) << c.time << " ms, sync " << c.sync;
        ASSERT_EQ(right.size(), 1u);
        EXPECT_EQ(left[0].first, c.expectedFrame) << c.time << " ms, sync " << c.sync;
        EXPECT_EQ(left[0].second, 1.0);
        EXPECT_EQ(right[0].first, c.expectedFrame);
        EXPECT_EQ(right[0].second, -0.5);
    }
}

// The left line receives 0.5 * 1 + 0.5 * 0 = 0.5, heard at 480. Feedback of 0.5 sends 0.25 to the
// right line, heard at 960, and 0.125 back to the left, heard at 1440.
TEST(Delay, PingPongSendsTheMonoSumLeftAndCrossesEachRepeat)
{
    auto delay = makeEffect("delay", { { "time", 10 }, { "feedback", 0.5 }, { "mix", 1 }, { "pingPong", 1 }, { "tone", 20000 } });
    // The fourth echo would fall at 1920, so 1900 frames hold exactly three.
    Stereo audio = impulse(1900, 1.0, 0.0);
    run(*delay, audio);
    using Peaks = std::vector<std::pair<int, double>>;
    EXPECT_EQ(peaks(audio.left), (Peaks { { 480, 0.5 }, { 1440, 0.125 } }));
    EXPECT_EQ(peaks(audio.right), (Peaks { { 960, 0.25 } }));
}

TEST(Delay, ToneDarkensOnlyTheRepeats)
{
    const int d = 480;
    auto delay = makeEffect("delay", { { "time", 10 }, { "feedback", 0.5 }, { "mix", 1 }, { "tone", 1000 } });
    // Three delay lengths cover the first echo and all d frames after the second. A third echo
    // would start at frame 1440, just past the end.
    Stereo audio = impulse(3 * d);
    run(*delay, audio);
    // The signal passes the low-pass once on its way back into the line, so the second echo is the
    // filter's impulse response times the feedback of 0.5.
    const Stereo response = filtered(impulse(d), LowPass, 1000, 0.7071, 0);
    EXPECT_EQ(audio.left[d], 1.0f); // the first echo is heard unfiltered
    for (int k = 0; k < d; ++k)
    {
        ASSERT_NEAR(audio.left[2 * d + k], 0.5 * response.left[k], 1e-6) << k;
        ASSERT_NEAR(audio.right[2 * d + k], 0.5 * response.right[k], 1e-6) << k;
    }
}

TEST(TapeEcho, ZeroTimeIsTwoSamplesThroughTheToneFilter)
{
    auto echo = makeEffect("tapeecho", { { "time", 0 }, { "tone", 20000 }, { "mix", 1 } });
    Stereo audio = impulse(64, 1.0, 0.25);
    run(*echo, audio);
    // A time of 0 is raised to two samples, which leaves 62 of the 64 frames for the echo. Unlike
    // the plain delay, this effect filters the first echo as well, even at 20000 Hz.
    const Stereo response = filtered(impulse(62, 1.0, 0.25), LowPass, 20000, 0.7071, 0);
    EXPECT_EQ(audio.left[0], 0.0f);
    EXPECT_EQ(audio.left[1], 0.0f);
    for (int k = 0; k < 62; ++k)
    {
        ASSERT_NEAR(audio.left[2 + k], response.left[k], 1e-6) << k;
        ASSERT_NEAR(audio.right[2 + k], response.right[k], 1e-6) << k;
    }
}

TEST(TapeEcho, RepeatsReenterThroughTheDrivenTanh)
{
    // The line holds the input plus tanh(feedback * echo * g) / g with g = 100
    // (40 dB); the echoes are that line, delayed and low-passed.
    const int d = 480;
    auto echo = makeEffect("tapeecho", { { "time", 10 }, { "feedback", 0.8 }, { "tone", 5000 }, { "drive", 40 }, { "mix", 1 } });
    Stereo audio = impulse(3 * d, 1.0, 1.0);
    run(*echo, audio);

    const Stereo firstEcho = filtered(impulse(d), LowPass, 5000, 0.7071, 0);
    Stereo line = constant(0, 0, 2 * d);
    line.left[0] = 1.0f;
    // The echo that begins at frame d is what re-enters the line, so the feedback is written from
    // d onwards, behind the input impulse at 0.
    for (int k = 0; k < d; ++k) line.left[d + k] = float(std::tanh(0.8 * firstEcho.left[k] * 100.0) / 100.0);
    const Stereo echoes = filtered(line, LowPass, 5000, 0.7071, 0);
    for (int k = 0; k < 2 * d; ++k) ASSERT_NEAR(audio.left[d + k], echoes.left[k], 1e-6) << k;
    // tanh stays within 1, so no more than 1 / 100 = 0.01 can re-enter, however loud the echo. The
    // limit of 0.012 leaves a margin for the low-pass.
    EXPECT_LT(peakOf(std::vector<float>(audio.left.begin() + 2 * d, audio.left.end())), 0.012);
}

TEST(Haas, DelaysOneChannelOnly)
{
    struct Case { double delayMs, side; int lag; };
    const Case cases[] = {
        { 10, 1, 479 }, // 480 samples, heard one frame earlier (write, then read)
        { 10, 0, 479 },
        { 0.01, 1, 0 }, // under one sample: no delay
        { -5, 0, 0 },
    };
    for (const Case& c : cases)
    {
        auto haas = makeEffect("haas", { { "delay", c.delayMs }, { "side", c.side }, { "mix", 1 } });
        Stereo audio = impulse(1000, 1.0, 1.0);
        run(*haas, audio);
        // Side 0 delays the left channel and side 1 the right. The other channel must keep its
        // impulse at frame 0.
        const auto& delayed = c.side == 0 ? audio.left : audio.right;
        const auto& untouched = c.side == 0 ? audio.right : audio.left;
        using Peaks = std::vector<std::pair<int, double>>;
        EXPECT_EQ(peaks(delayed), (Peaks { { c.lag, 1.0 } })) << c.delayMs << " ms";
        EXPECT_EQ(peaks(untouched), (Peaks { { 0, 1.0 } }));
    }
}

TEST(Reverb, CombLengthsFollowTheRate)
{
    const int left48k[8] = { 1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760 };
    const int tuning[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    for (int i = 0; i < 8; ++i)
    {
        // Lengths scale by rate / 44100 and round to the nearest sample: 1116 * 48000 / 44100 =
        // 1214.7, so 1215. The second argument is added to the tuning before scaling.
        EXPECT_EQ(Reverb::scaledLength(tuning[i], 0, 48000), left48k[i]);
        EXPECT_EQ(Reverb::scaledLength(tuning[i], 0, 44100), tuning[i]);
        EXPECT_EQ(Reverb::scaledLength(tuning[i], 23, 44100), tuning[i] + 23);
    }
    EXPECT_EQ(Reverb::scaledLength(225, 0, 1.0), 1); // never below one sample
}

// The reflection of 0.015 is multiplied by the wet gain of 3, giving 0.045, and width 0 splits
// that into two halves of 0.0225. The right combs are tuned 23 longer, so they are still silent at
// this frame. An empty all-pass returns its input negated, and four of them restore the sign.
TEST(Reverb, FirstReflectionComesFromTheShortestComb)
{
    // An impulse enters every comb at 0.015; the shortest left comb (1215 at
    // 48 kHz) returns it first, and the four all-passes pass it unchanged.
    struct Case { double width, predelayMs; int frame; double left, right; };
    const Case cases[] = {
        { 1, 0, 1215, 0.045, 0.0 },     // no cross-feed
        { 0, 0, 1215, 0.0225, 0.0225 }, // mono reverb
        { 1, 10, 1215 + 479, 0.045, 0.0 }, // 480 samples, written before read
    };
    for (const Case& c : cases)
    {
        auto reverb = makeEffect("reverb", { { "size", 0.5 }, { "width", c.width }, { "mix", 1 }, { "predelay", c.predelayMs } });
        // The reflection falls on the very last frame, so everything before it must be silent.
        Stereo audio = impulse(c.frame + 1, 1.0, 0.0);
        run(*reverb, audio);
        EXPECT_EQ(peakOf(std::vector<float>(audio.left.begin(), audio.left.end() - 1)), 0.0);
        EXPECT_NEAR(audio.left[c.frame], c.left, 1e-7) << c.width << ", " << c.predelayMs;
        EXPECT_NEAR(audio.right[c.frame], c.right, 1e-7) << c.width << ", " << c.predelayMs;
    }
}

TEST(Reverb, ZeroMixPassesTheInputExactly)
{
    auto reverb = makeEffect("reverb", { { "size", 0.9 }, { "width", 1 }, { "mix", 0 } });
    const Stereo in = noise(0.5, 9600);
    Stereo audio = in;
    run(*reverb, audio);
    expectClose(audio, in, 0.0);
}

TEST(Resonator, RingsAtThePeriodWithDecayingRepeats)
{
    // 48000 / 480 gives a period of 100 samples. The 501 frames just include the fifth return, at
    // 500, and each return is 0.9 times the one before: 0.5, 0.45, 0.405.
    auto resonator = makeEffect("resonator", { { "frequency", 480 }, { "feedback", 0.9 }, { "mix", 1 } });
    Stereo audio = impulse(501);
    run(*resonator, audio);
    const auto found = peaks(audio.left);
    ASSERT_EQ(found.size(), 5u);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ(found[k].first, 100 * (k + 1));
        EXPECT_NEAR(found[k].second, 0.5 * std::pow(0.9, k), 1e-6);
    }
}

TEST(Resonator, PeriodsLongerThanTheBufferWrapInsideIt)
{
    // 10 Hz would need 4800 samples; the buffer holds 1600, so the impulse
    // returns after one trip round the buffer.
    auto resonator = makeEffect("resonator", { { "frequency", 10 }, { "feedback", 0 }, { "mix", 1 } });
    // Long enough for a second trip at frame 3200, which must stay silent because the feedback is
    // 0.
    Stereo audio = impulse(4000);
    run(*resonator, audio);
    using Peaks = std::vector<std::pair<int, double>>;
    EXPECT_EQ(peaks(audio.left), (Peaks { { 1600, 0.5 } }));
}

// Converting a double outside the range of int is undefined in C++, so times such as 1e300 have to
// be limited while they are still doubles. A feedback of 40 applied as given in a one-sample loop
// would pass the largest float after about 25 frames, so finite output also shows that gains are
// limited.
TEST(DelayFamily, MeaninglessTimesAndSizesStayInsideTheBuffers)
{
    struct Case { const char* name; Settings settings; };
    const Case cases[] = {
        { "delay", { { "time", 1e12 }, { "feedback", 0.9 }, { "mix", 0.5 }, { "tone", -5 } } },
        { "delay", { { "time", -1e12 }, { "sync", 1e12 }, { "feedback", 40 }, { "mix", 1 } } },
        { "tapeecho", { { "time", -1 }, { "feedback", -30 }, { "wow", 1e9 }, { "wowRate", -1e6 }, { "drive", -1e6 }, { "mix", 1 } } },
        { "tapeecho", { { "time", 1e300 }, { "feedback", 2 }, { "wow", -1e300 }, { "wowRate", 1e300 }, { "drive", 1e6 }, { "tone", 0 }, { "mix", 1 } } },
        { "haas", { { "delay", 1e300 }, { "side", -3 }, { "mix", 0.5 } } },
        { "reverb", { { "size", 1e6 }, { "damping", -1e6 }, { "predelay", 1e300 }, { "mix", 1 } } },
        { "resonator", { { "frequency", 0 }, { "feedback", 1e6 }, { "damping", -7 }, { "mix", 1 } } },
        { "resonator", { { "frequency", 1e-300 }, { "feedback", 0.5 }, { "damping", 30 }, { "mix", 1 } } },
        { "resonator", { { "frequency", 1e12 }, { "feedback", -0.5 }, { "mix", 1 } } },
    };
    for (const Case& c : cases)
    {
        auto effect = makeEffect(c.name, c.settings);
        Stereo audio = noise(0.5, 48000, 5);
        run(*effect, audio);

        EXPECT_TRUE(audio.allFinite()) << c.name;
    }
}

} // namespace
} // namespace vorn::fx::test
