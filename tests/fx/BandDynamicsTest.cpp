/*
 * Checks the gain arithmetic of the deesser, multiband and transient effects. Each test builds an
 * effect with makeEffect, runs it in place over a test signal and compares the samples with values
 * worked out from dbToGain and, for the band splits, from filtered(). An effect keeps its state
 * between runs, so a test of settled behaviour has to feed it long enough first. takeReduction
 * gives the metered reduction in dB and is read after the run it describes.
 */
#include "EffectHarness.h"

#include "fx/Decibels.h"

namespace vorn::fx::test {
namespace {

TEST(Deesser, LowersOnlyTheHighBandByTheRange)
{
    // A 12 kHz tone at -10 dBFS: 15 dB over a -30 dB threshold, limited to the 6 dB range.
    auto deesser = makeEffect("deesser", { { "frequency", 4000 }, { "threshold", -30 }, { "range", 6 } });
    const Stereo in = sine(12000, dbToGain(-10), 4800);
    Stereo audio = in;
    run(*deesser, audio);
    const Stereo high = filtered(in, HighPass, 4000, 0.7071, 0);
    Stereo expected = in;
    for (int i = 0; i < in.frames(); ++i)
    {
        // Taking away 1 - 10^(-6/20), about 0.499, of the high band leaves that band at -6 dB and
        // everything outside it as it was.
        expected.left[i] = float(in.left[i] - high.left[i] * (1 - dbToGain(-6)));
        expected.right[i] = float(in.right[i] - high.right[i] * (1 - dbToGain(-6)));
    }
    expectClose(audio, expected, 2e-7, 100);
    EXPECT_NEAR(deesser->takeReduction(), 6.0, 1e-12);
}

TEST(Deesser, PassesTheSignalWhenNothingIsOver)
{
    struct Case { double threshold, range; };
    // Two separate reasons for no reduction: a threshold of 0 dB that the noise does not reach,
    // and a range of 0 dB that allows none however far the signal is over.
    const Case cases[] = { { 0, 6 }, { -40, 0 } };
    for (const Case& c : cases)
    {
        auto deesser = makeEffect("deesser", { { "frequency", 5000 }, { "threshold", c.threshold }, { "range", c.range } });
        const Stereo in = noise(0.5, 4800);
        Stereo audio = in;
        run(*deesser, audio);
        expectClose(audio, in, 1e-7);
        EXPECT_EQ(deesser->takeReduction(), 0.0);
    }
}

TEST(Multiband, BandsAddUpToTheInput)
{
    // No thresholds are given, and the zero meter reading confirms that no band was compressed, so
    // the comparison sees only the split and the sum.
    auto multiband = makeEffect("multiband", { { "lowSplit", 200 }, { "highSplit", 3000 }, { "ratio", 2 }, { "attack", 5 }, { "release", 50 } });
    const Stereo in = noise(0.2, 9600);
    Stereo audio = in;
    run(*multiband, audio);
    expectClose(audio, in, 1e-7);
    EXPECT_EQ(multiband->takeReduction(), 0.0);
}

TEST(Multiband, UpperSplitStaysAboveOneAndAHalfTimesTheLower)
{
    // Mid band muted: the output is low + high, with high taken above max(1.5 * 1000, 1200).
    auto multiband = makeEffect("multiband", { { "lowSplit", 1000 }, { "highSplit", 1200 }, { "ratio", 1 }, { "midGain", -400 } });
    const Stereo in = noise(0.2, 4800);
    Stereo audio = in;
    run(*multiband, audio);
    const Stereo low = filtered(in, LowPass, 1000, 0.7071, 0);
    Stereo rest = in;
    for (int i = 0; i < in.frames(); ++i)
    {
        // The upper split works on what the low band leaves over, so the expected high band must
        // be filtered from this remainder and not from the input.
        rest.left[i] = float(double(in.left[i]) - low.left[i]);
        rest.right[i] = float(double(in.right[i]) - low.right[i]);
    }
    const Stereo high = filtered(rest, HighPass, 1500, 0.7071, 0);
    Stereo expected = in;
    for (int i = 0; i < in.frames(); ++i)
    {
        expected.left[i] = low.left[i] + high.left[i];
        expected.right[i] = low.right[i] + high.right[i];
    }
    expectClose(audio, expected, 1e-6);
}

TEST(Multiband, CompressesOnlyTheBandOverItsThreshold)
{
    // Constant -10 dBFS lives in the low band alone: ratio 2 over -20 dB gives 5 dB.
    auto multiband = makeEffect("multiband", { { "lowSplit", 200 }, { "highSplit", 3000 }, { "lowThreshold", -20 }, { "ratio", 2 } });
    const double in = dbToGain(-10);
    Stereo settle = constant(in, in, 48000);
    run(*multiband, settle);
    // The reading from the settling run is dropped, so the one checked below belongs to the
    // settled level.
    multiband->takeReduction();
    Stereo audio = constant(in, in, 4800);
    run(*multiband, audio);
    EXPECT_NEAR(audio.left[4799], float(in) * dbToGain(-5), 1e-6);
    EXPECT_NEAR(multiband->takeReduction(), 5.0, 1e-4);
}

TEST(Transient, SustainOnSteadySignalsAttackOnSteps)
{
    auto shaper = makeEffect("transient", { { "attack", 6 }, { "sustain", -3 }, { "output", 1 } });
    Stereo audio = constant(0.5, 0.5, 96000);
    run(*shaper, audio);
    // First frame of a step from silence: w = (slow - fast) coefficients over the fast rise.
    const double fast = std::exp(-1.0 / 48.0), slow = std::exp(-1.0 / 1440.0);
    // With a step to 0.5, w = (0.02062 - 0.00069) / 0.02062, about 0.966, so the first frame gets
    // roughly 5.80 - 0.10 + 1 = 6.70 dB. The 1e-9 keeps the division defined when the fast
    // envelope is zero.
    const double w = ((1 - fast) - (1 - slow)) * 0.5 / (1e-9 + (1 - fast) * 0.5);
    EXPECT_NEAR(audio.left[0], 0.5 * dbToGain(w * 6 + (1 - w) * -3 + 1), 1e-6);
    EXPECT_GT(w, 0.95);
    // Settled: both envelopes equal the level, so only sustain and output apply.
    EXPECT_NEAR(audio.left[95999], 0.5 * dbToGain(-3 + 1), 1e-6);
}

TEST(Transient, SilenceStaysSilent)
{
    // All three settings are boosts, so anything other than an exact zero would be lifted and show
    // in the peak.
    auto shaper = makeEffect("transient", { { "attack", 12 }, { "sustain", 12 }, { "output", 12 } });
    Stereo audio = constant(0, 0, 100);
    run(*shaper, audio);
    EXPECT_EQ(peakOf(audio.left), 0.0);
    EXPECT_EQ(peakOf(audio.right), 0.0);
}

} // namespace
} // namespace vorn::fx::test
