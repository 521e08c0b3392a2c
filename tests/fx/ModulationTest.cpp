/*
 * Feeds known signals through effects built by name and checks single output samples against
 * values worked out by hand. An impulse shows a delay as the frame and height of each peak, a
 * constant of 1 makes the output equal to the gain, and noise compares an effect with its input or
 * with a reference loop. Each case builds a fresh effect, because delay lines, oscillator phase
 * and filter state carry over from one run to the next. The frame numbers hold for 48 kHz only,
 * where 1 ms is 48 frames.
 */
#include "Impulses.h"

#include "fx/Modulation.h"

namespace vorn::fx::test {
namespace {

using Peaks = std::vector<std::pair<int, double>>;

TEST(ModulatedDelay, FactorySetsTheFlangerFlag)
{
    auto chorus = create("chorus", rate);
    auto flanger = create("flanger", rate);
    // The pointer casts come first because a failed one gives null and ASSERT ends the test, while
    // a failed reference cast below would throw std::bad_cast.
    ASSERT_NE(dynamic_cast<ModulatedDelay*>(chorus.get()), nullptr);
    ASSERT_NE(dynamic_cast<ModulatedDelay*>(flanger.get()), nullptr);
    EXPECT_FALSE(dynamic_cast<ModulatedDelay&>(*chorus).isFlanger());
    EXPECT_TRUE(dynamic_cast<ModulatedDelay&>(*flanger).isFlanger());
}

TEST(ModulatedDelay, DelayIsBasePlusTheSweptDepth)
{
    // With rate 0 the oscillator stays at phase 0: the left tap sits at half
    // the depth, the right one (a quarter cycle ahead) at the full depth.
    struct Case { const char* name; Settings settings; int left, right; double dry; };
    // Lags are in frames. In the second row 10 ms is 480 and the 2 ms depth is 96, so the left tap
    // is at 480 + 48 = 528 and the right at 480 + 96 = 576. The flanger rows give no delay and
    // expect a base of 48: with 1 ms of depth the taps are at 48 + 24 = 72 and 48 + 48 = 96.
    const Case cases[] = {
        { "chorus", { { "depth", 0 }, { "delay", 10 }, { "mix", 1 } }, 480, 480, 0.0 },
        { "chorus", { { "depth", 2 }, { "delay", 10 }, { "mix", 1 } }, 528, 576, 0.0 },
        { "chorus", { { "depth", 0 }, { "delay", 70 }, { "mix", 1 } }, 480, 480, 0.0 }, // 3360 wraps round 2880
        { "chorus", { { "depth", 0 }, { "delay", -5 }, { "mix", 1 } }, 1, 1, 0.0 },     // at least one sample
        { "flanger", { { "depth", 0 }, { "feedback", 0 }, { "mix", 0.5 } }, 48, 48, 0.5 },
        { "flanger", { { "depth", 1 }, { "feedback", 0 }, { "mix", 1 } }, 72, 96, 0.0 },
    };
    for (const Case& c : cases)
    {
        auto effect = makeEffect(c.name, c.settings);
        Stereo audio = impulse(1000);
        run(*effect, audio);
        const double wet = 1.0 - c.dry;
        Peaks left { { c.left, wet } }, right { { c.right, wet } };
        // With a dry share of 0 no peak is expected at frame 0, so the entry is added only when
        // there is one. It goes to the front because the peaks are compared in frame order.
        if (c.dry > 0)
        {
            left.insert(left.begin(), { 0, c.dry });
            right.insert(right.begin(), { 0, c.dry });
        }
        EXPECT_EQ(peaks(audio.left), left) << c.name;
        EXPECT_EQ(peaks(audio.right), right) << c.name;
    }
}

TEST(ModulatedDelay, FlangerFeedbackRepeatsTheImpulse)
{
    auto flanger = makeEffect("flanger", { { "depth", 0 }, { "feedback", 0.7 }, { "mix", 1 } });
    // The last of the 193 frames has index 192 = 4 * 48, so exactly four repeats fit; a fifth
    // would fall on frame 240.
    Stereo audio = impulse(48 * 4 + 1);
    run(*flanger, audio);
    const auto found = peaks(audio.left);
    // The loop indexes found[0] to found[3], so a wrong count has to end the test here.
    ASSERT_EQ(found.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(found[k].first, 48 * (k + 1));
        // The first repeat has full height and each later one is scaled by the feedback: 1, 0.7,
        // 0.49, 0.343.
        EXPECT_NEAR(found[k].second, std::pow(0.7, k), 1e-6);
    }
}

TEST(Phaser, ZeroMixIsTheInput)
{
    auto phaser = makeEffect("phaser", { { "rate", 2 }, { "depth", 1 }, { "feedback", 0.5 }, { "mix", 0 } });
    const Stereo in = noise(0.5, 4800);
    Stereo audio = in;
    run(*phaser, audio);
    expectClose(audio, in, 0.0);
}

TEST(Phaser, ZeroDepthHoldsTheCornerAt200Hz)
{
    // Six first-order all-passes at 200 Hz with feedback, written out here.
    auto phaser = makeEffect("phaser", { { "rate", 3 }, { "depth", 0 }, { "feedback", 0.4 }, { "mix", 1 } });
    const Stereo in = noise(0.5, 4800);
    Stereo audio = in;
    run(*phaser, audio);
    // The all-pass coefficient for a 200 Hz corner, about -0.974 at 48 kHz. It can stay constant
    // over the whole run because zero depth takes the sweep away, whatever the rate.
    const double t = std::tan(3.141592653589793 * 200 / rate), a = (t - 1) / (t + 1);
    const std::vector<float>* inputs[2] = { &in.left, &in.right };
    const std::vector<float>* outputs[2] = { &audio.left, &audio.right };
    for (int c = 0; c < 2; ++c)
    {
        // Declared inside the channel loop, so each channel starts from silence with its own
        // filter memory and feedback.
        double state[6] = {}, last = 0;
        for (int i = 0; i < in.frames(); ++i)
        {
            const double dry = (*inputs[c])[i];
            double x = dry + last * 0.4;
            for (double& s : state)
            {
                // One stage computes y[n] = a * x[n] + x[n-1] - a * y[n-1], with s holding the
                // last two terms. s must be updated while x is still the input of this stage,
                // before y becomes the input of the next.
                const double y = a * x + s;
                s = x - a * y;
                x = y;
            }
            // The feedback takes the output of the sixth stage before the dry signal is added.
            // Full mix still means half wet and half dry, as the next line expects.
            last = x;
            ASSERT_NEAR((*outputs[c])[i], 0.5 * x + 0.5 * dry, 1e-6) << c << ", " << i;
        }
    }
}

TEST(Tremolo, GainFollowsShapeDepthAndPan)
{
    // 100 Hz at 48 kHz: 480 frames per cycle; frame 120 is the positive peak
    // of the sine, frame 360 the negative one.
    struct Case { double shape, pan; int frame; double left, right; };
    // At full depth the sine gain is (1 + sin) / 2: 0.5 at frame 0, 1 at frame 120 and 0 at frame
    // 360. With pan 1 the right channel gets the opposite gain, so one side is silent when the
    // other is at its peak.
    const Case cases[] = {
        { 1, 0, 120, 1.0, 1.0 },   { 1, 0, 360, 0.0, 0.0 }, // square: muted in the negative half
        { 1, 1, 120, 1.0, 0.0 },   { 1, 1, 360, 0.0, 1.0 }, // square auto-pan
        { 0, 0, 120, 1.0, 1.0 },   { 0, 0, 360, 0.0, 0.0 }, { 0, 0, 0, 0.5, 0.5 },
        { 0, 1, 120, 1.0, 0.0 },   { 0, 1, 0, 0.5, 0.5 },
        { 1.0001, 0, 0, 0.5, 0.5 }, // not exactly 1: sine
    };
    for (const Case& c : cases)
    {
        auto tremolo = makeEffect("tremolo", { { "rate", 100 }, { "depth", 1 }, { "shape", c.shape }, { "pan", c.pan } });
        Stereo audio = constant(1, 1, 480);
        run(*tremolo, audio);
        EXPECT_NEAR(audio.left[c.frame], c.left, 1e-6) << c.shape << ", " << c.pan << " @" << c.frame;
        EXPECT_NEAR(audio.right[c.frame], c.right, 1e-6) << c.shape << ", " << c.pan << " @" << c.frame;
    }
}

TEST(Tremolo, SquareMutesTheWholeNegativeHalf)
{
    auto tremolo = makeEffect("tremolo", { { "rate", 100 }, { "depth", 1 }, { "shape", 1 } });
    Stereo audio = constant(1, 1, 960);
    run(*tremolo, audio);
    for (int i = 0; i < 960; ++i)
    {
        // A computed sine is so close to zero here that rounding can decide its sign, and with it
        // whether the square is open.
        if (i % 240 == 0) continue; // zero crossings
        EXPECT_EQ(audio.left[i], (i / 240) % 2 == 0 ? 1.0f : 0.0f) << i;
    }
}

TEST(Vibrato, DelaySweepsFromZeroToTheDepth)
{
    struct Case { double depthMs; int lag; };
    // The delay is one sample plus half the depth at phase 0, and the lag seen is one less. For 40
    // ms that is 1 + 960 = 961, which wraps to 1 in a buffer of 960 and so gives lag 0.
    const Case cases[] = {
        { 0, 0 },  // delay 1, written before read: no delay
        { 1, 24 }, // phase 0: half of 48 samples
        { 40, 0 }, // 961 samples wrap round the 960-sample buffer to no delay
    };
    for (const Case& c : cases)
    {
        auto vibrato = makeEffect("vibrato", { { "rate", 0 }, { "depth", c.depthMs }, { "mix", 1 } });
        // Different heights per channel would reveal swapped or mixed channels.
        Stereo audio = impulse(1000, 1.0, 0.5);
        run(*vibrato, audio);
        EXPECT_EQ(peaks(audio.left), (Peaks { { c.lag, 1.0 } })) << c.depthMs;
        EXPECT_EQ(peaks(audio.right), (Peaks { { c.lag, 0.5 } })) << c.depthMs;
    }
}

TEST(Vibrato, ZeroDepthPassesAnySignal)
{
    // The oscillator does move at 5 Hz, but zero depth must cancel it completely: the comparison
    // below allows no difference.
    auto vibrato = makeEffect("vibrato", { { "rate", 5 }, { "depth", 0 }, { "mix", 1 } });
    const Stereo in = noise(0.5, 4800);
    Stereo audio = in;
    run(*vibrato, audio);
    expectClose(audio, in, 0.0);
}

TEST(Ringmod, MultipliesBySineCarrier)
{
    struct Case { double frequency, mix; double expected[4]; };
    // At 12000 Hz the carrier moves a quarter cycle per frame: 0, 1, 0, -1. For an input of 1 the
    // output is (1 - mix) + mix * sin, so half mix gives 0.5, 1, 0.5, 0.
    const Case cases[] = {
        { 0, 1, { 0, 0, 0, 0 } },               // sin 0: silence
        { 0, 0.5, { 0.5, 0.5, 0.5, 0.5 } },     // halved
        { 12000, 1, { 0, 1, 0, -1 } },          // a quarter of the rate
        { 12000, 0.5, { 0.5, 1, 0.5, 0 } },
    };
    for (const Case& c : cases)
    {
        auto ringmod = makeEffect("ringmod", { { "frequency", c.frequency }, { "mix", c.mix } });
        Stereo audio = constant(1, 1, 4);
        run(*ringmod, audio);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(audio.left[i], c.expected[i], 1e-6) << c.frequency << " Hz @" << i;
            EXPECT_NEAR(audio.right[i], c.expected[i], 1e-6);
        }
    }
}

TEST(TranceGate, StepsFollowTheTempo)
{
    // Tempo 120 at 48 kHz: a sixteenth is 6000 frames, open for the first half.
    for (double division : { 3.0, 9.0, -1.0 })
    {
        // Division 3 is the sixteenth, and 9 and -1 are expected to give the same step. Smooth 0
        // lets the gain jump, so the samples can be compared exactly with 0 and 1.
        auto gate = makeEffect("trancegate", { { "division", division }, { "duty", 0.5 }, { "depth", 1 }, { "smooth", 0 } });
        Stereo audio = constant(1, 1, 12000);
        run(*gate, audio);
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ(audio.left[i], (i % 6000) < 3000 ? 1.0f : 0.0f) << "division " << division << " @" << i;
    }
}

TEST(TranceGate, OpensThreeTimesFasterThanItCloses)
{
    auto gate = makeEffect("trancegate", { { "division", 0 }, { "duty", 0.5 }, { "depth", 1 }, { "smooth", 10 } });
    Stereo audio = constant(1, 1, 12001);
    run(*gate, audio);
    // Quarter note at 120: 24000 frames, open for 12000. The gain starts at 0.
    const double rise = std::exp(-1.0 / (3.0 * 48)), fall = std::exp(-1.0 / 480.0);
    // Each frame the gain covers a fixed share of the distance left to 1, so after n frames it is
    // 1 - rise^n. The time constant is 144 frames (3 ms) when opening and 480 (10 ms) when
    // closing.
    EXPECT_NEAR(audio.left[0], 1.0 - rise, 1e-7);
    EXPECT_NEAR(audio.left[1], 1.0 - rise * rise, 1e-7);
    // Frame 11999 is the last open one and 12000 the first closed one, which is why the run is
    // 12001 frames long.
    const double open = audio.left[11999];
    EXPECT_NEAR(audio.left[12000], open * fall, 1e-6);
}

TEST(TranceGate, MeaninglessTempoGivesTheShortestStep)
{
    for (double tempo : { 0.0, -120.0 })
    {
        // Built with create and setParams, since the tempo has to be passed in directly. The
        // expected step is 8 frames, open for 4 at duty 0.5.
        auto gate = create("trancegate", rate);
        gate->setParams(params("trancegate", { { "division", 1 }, { "duty", 0.5 }, { "depth", 1 } }), tempo);
        Stereo audio = constant(1, 1, 16);
        run(*gate, audio);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(audio.left[i], (i % 8) < 4 ? 1.0f : 0.0f) << tempo << " @" << i;
    }
}

} // namespace
} // namespace vorn::fx::test
