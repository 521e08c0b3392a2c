/*
 * Checks compressor, limiter, gate and expander: their gain curves, envelopes, key inputs and the
 * reduction meter. Most signals are constant levels, so the expected gain follows from a short
 * decibel sum. Attack and release times left out are 0 and act at once, which lets many tests read
 * the final gain from any frame. The meter is read with `takeReduction`, which also clears it, so
 * a test can take each result only once. Compressor tests set keyHigh to 20000 because an unset
 * key is 0, not an open filter.
 */
#include "EffectHarness.h"

#include "fx/Decibels.h"

namespace vorn::fx::test {
namespace {

TEST(Compressor, HardKneeAtTenDbAboveThresholdGivesSevenAndAHalfDbAndMeter)
{
    // The level is 10 dB over the threshold and the slope is 1/4 - 1 = -0.75, which gives -7.5 dB.
    // No attack is set, so even the first frame has the full reduction. The inverted right channel
    // shows that the sign of the input does not matter.
    auto comp = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 4 }, { "release", 100 }, { "mix", 1 }, { "keyHigh", 20000 } });
    const double in = dbToGain(-10);
    Stereo audio = constant(in, -in, 256);
    run(*comp, audio);
    // The input is rounded to float first, as the samples are, so that this rounding does not use
    // up the tight tolerance.
    const double expected = float(in) * dbToGain(-7.5);
    for (int i = 0; i < audio.frames(); ++i)
    {
        ASSERT_NEAR(audio.left[i], expected, 1e-7) << i;
        ASSERT_NEAR(audio.right[i], -expected, 1e-7) << i;
    }
    EXPECT_NEAR(comp->takeReduction(), 7.5, 1e-5);
    EXPECT_EQ(comp->takeReduction(), 0.0); // taken and reset
}

TEST(Compressor, GainCurveWithAndWithoutKnee)
{
    struct Case { double inputDb, knee, expectedDb; };
    // Inside the knee the gain is slope * (over + k/2)^2 / 2k. At 5 dB over with k = 10 that is
    // -0.75 * 100 / 20 = -3.75, the same as the straight line -0.75 * 5, so the curve has no jump.
    const Case cases[] = {
        { -20, 10, -0.75 * 25 / 20 },   // at the threshold: slope * (k/2)^2 / 2k
        { -15, 10, -3.75 },             // top of the knee meets the straight line
        { -25, 10, 0.0 },               // bottom of the knee
        { -10, 10, -7.5 },
        { -10, 0, -7.5 },
        { -30, 0, 0.0 },
        { -20, 0, 0.0 },
    };
    for (const Case& c : cases)
    {
        auto comp = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 4 }, { "knee", c.knee }, { "mix", 1 }, { "keyHigh", 20000 } });
        const double in = dbToGain(c.inputDb);
        Stereo audio = constant(in, in, 64);
        run(*comp, audio);
        EXPECT_NEAR(20 * std::log10(audio.left[63] / float(in)), c.expectedDb, 1e-5) << c.inputDb << " knee " << c.knee;
        EXPECT_NEAR(comp->takeReduction(), -c.expectedDb, 1e-5);
    }
}

// A rising level from -60 to 0 dBFS in 0.01 dB steps; with instant attack the
// envelope equals each frame's level.
Stereo risingLevel()
{
    Stereo s = constant(0, 0, 6001);
    for (int i = 0; i <= 6000; ++i) s.left[i] = s.right[i] = float(std::pow(10.0, (-60 + 0.01 * i) / 20));
    return s;
}

TEST(Dynamics, GainCurvesAcrossThresholdAndKnee)
{
    // Reference gain curves in dB, straight from the formulas.
    auto compressor = [](double overDb, double knee) {
        const double slope = 1.0 / 3 - 1;
        // With ratio 3 and knee 8, a level exactly at the threshold gives -2/3 * 16 / 16 = -0.67
        // dB.
        if (knee > 0 && std::fabs(overDb) <= knee / 2) return slope * (overDb + knee / 2) * (overDb + knee / 2) / (2 * knee);
        return overDb > knee / 2 ? slope * overDb : 0.0;
    };
    // The factor 2 is ratio - 1, and -12 is the range as a floor. The floor is reached 6 dB below
    // the threshold, at -36 dB.
    auto expander = [](double overDb) { return overDb < 0 ? std::max(2.0 * overDb, -12.0) : 0.0; };
    struct Case { const char* effect; Settings settings; double knee; };
    const Case cases[] = {
        { "compressor", { { "threshold", -30 }, { "ratio", 3 }, { "mix", 1 }, { "keyHigh", 20000 } }, 0 },
        { "compressor", { { "threshold", -30 }, { "ratio", 3 }, { "knee", 8 }, { "mix", 1 }, { "keyHigh", 20000 } }, 8 },
        { "compressor", { { "threshold", -30 }, { "ratio", 3 }, { "knee", -8 }, { "mix", 1 }, { "keyHigh", 20000 } }, -8 },
        { "expander", { { "threshold", -30 }, { "ratio", 3 }, { "range", 12 } }, 0 },
    };
    for (const Case& c : cases)
    {
        auto effect = makeEffect(c.effect, c.settings);
        const Stereo in = risingLevel();
        Stereo audio = in;
        run(*effect, audio);
        for (int i = 0; i < in.frames(); ++i)
        {
            // Adding 30 subtracts the threshold of -30 dB, which all cases share. Changing a
            // threshold in the table means changing this too.
            const double over = 20 * std::log10(double(in.left[i]) + 1e-12) + 30;
            const double db = std::string(c.effect) == "expander" ? expander(over) : compressor(over, c.knee);
            // The tolerance scales with the input, so quiet frames near -60 dB are held to the
            // same relative accuracy as loud ones.
            ASSERT_NEAR(audio.left[i], in.left[i] * std::pow(10.0, db / 20), 2e-7 * in.left[i]) << c.effect << " knee " << c.knee << " frame " << i;
        }
    }
}

TEST(Compressor, MixAndMakeup)
{
    const double in = dbToGain(-10);
    struct Case { double mix, makeup, expectedGain, expectedMeter; };
    // The mix blends the audio linearly but scales the meter in decibels. At 0.5 the gain is 0.5 +
    // 0.5 * 0.422 = 0.711, about -3 dB, while the meter shows half of 7.5. Makeup changes the
    // output, 6 - 7.5 = -1.5 dB, but not the meter.
    const Case cases[] = {
        { 0.0, 12, 1.0, 0.0 },                                     // dry: untouched, makeup included
        { 0.5, 0, 0.5 + 0.5 * dbToGain(-7.5), 3.75 },
        { 1.0, 6, dbToGain(-1.5), 7.5 },
    };
    for (const Case& c : cases)
    {
        auto comp = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 4 }, { "mix", c.mix }, { "makeup", c.makeup }, { "keyHigh", 20000 } });
        Stereo audio = constant(in, in, 64);
        run(*comp, audio);
        EXPECT_NEAR(audio.left[63], float(in) * c.expectedGain, 1e-7) << c.mix;
        EXPECT_NEAR(comp->takeReduction(), c.expectedMeter, 1e-5) << c.mix;
    }
}

TEST(Compressor, AttackFollowsTheOnePoleEnvelope)
{
    // Step to full scale: envelope n = 1 - a^(n+1); gain from the hard-knee line above -20 dB.
    auto comp = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 2 }, { "attack", 5 }, { "release", 50 }, { "mix", 1 }, { "keyHigh", 20000 } });
    Stereo audio = constant(1, 1, 2000);
    run(*comp, audio);
    // An attack of 5 ms is 240 frames, so a = exp(-1/240).
    const double a = std::exp(-1.0 / (5 * 0.001 * rate));
    // At frame 10 the envelope is only 0.045, or -27 dB, so the gain is still 1. At frame 100 it
    // is 0.34, or -9.3 dB, which is 10.7 dB over and gives about -5.4 dB.
    for (int n : { 0, 10, 100, 500, 1999 })
    {
        const double envelope = 1 - std::pow(a, n + 1);
        const double over = 20 * std::log10(envelope + 1e-12) + 20;
        const double expected = over > 0 ? dbToGain(-0.5 * over) : 1.0;
        EXPECT_NEAR(audio.left[n], expected, 1e-6) << n;
    }
}

TEST(Compressor, KeyReplacesEachDetectorChannelSeparately)
{
    const double loud = dbToGain(-6);
    Stereo key = constant(0, 0, 128);
    {
        auto comp = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 4 }, { "mix", 1 }, { "keyHigh", 20000 } });
        Stereo audio = constant(loud, loud, 128);
        run(*comp, audio, &key); // silent key, loud main
        EXPECT_EQ(audio.left[127], float(loud));
        EXPECT_EQ(comp->takeReduction(), 0.0);
    }
    {
        // Only the left key is given: the right detector still hears the main right channel.
        auto comp = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 4 }, { "mix", 1 }, { "keyHigh", 20000 } });
        Stereo audio = constant(0, loud, 128);
        // This calls process directly because `run` passes either both key channels or none. The
        // silent left key and the loud right input together must still give 0.75 * 14 = 10.5 dB of
        // reduction.
        comp->process(audio.left.data(), audio.right.data(), 128, key.left.data(), nullptr);
        EXPECT_NEAR(comp->takeReduction(), 0.75 * (20 * std::log10(float(loud)) + 20), 1e-4);
        // And the key is never written.
        EXPECT_EQ(peakOf(key.left), 0.0);
    }
}

TEST(Compressor, KeyHighPassIgnoresLowFrequencies)
{
    auto plain = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 4 }, { "mix", 1 }, { "keyHigh", 20000 } });
    auto filtered = makeEffect("compressor", { { "threshold", -20 }, { "ratio", 4 }, { "mix", 1 }, { "keyLow", 2000 }, { "keyHigh", 20000 } });
    // The sine peaks at -6 dB, 14 dB over the threshold, so an unfiltered key gives about 10.5 dB.
    // At 50 Hz it lies more than five octaves below the 2000 Hz key filter and should hardly
    // trigger the other compressor.
    Stereo a = sine(50, 0.5, 48000), b = a;
    run(*plain, a);
    run(*filtered, b);
    EXPECT_GT(plain->takeReduction(), 8.0);
    EXPECT_LT(filtered->takeReduction(), 0.5);
}

TEST(Compressor, BandModeSelectsItsFilter)
{
    // Threshold far above the signal: no reduction, so the band filter carries only the makeup.
    struct Case { double mode, low, high, keyLow, keyHigh; int type; double frequency, q; };
    // With two inner edges the filter is a peak at their geometric mean, with q = centre / width:
    // 1000 to 4000 gives 2000 and 2000 / 3000. The q is kept within 0.2 and 10: 100 to 100.5 would
    // give 200, and 30 to 19000 about 0.04. A low edge of 10 selects a low shelf, a high edge of
    // 20000 a high shelf. Mode 2 takes its edges from keyLow and keyHigh instead.
    const Case cases[] = {
        { 1, 1000, 4000, 0, 20000, Peak, 2000, 2000.0 / 3000.0 },
        { 1, 10, 4000, 0, 20000, LowShelf, 4000, 0.7071 },
        { 1, 1000, 20000, 0, 20000, HighShelf, 1000, 0.7071 },
        { 1, 100, 100.5, 0, 20000, Peak, std::sqrt(100 * 100.5), 10 },
        { 1, 100, 150, 0, 20000, Peak, std::sqrt(100 * 150.0), std::sqrt(100 * 150.0) / 50 },
        { 1, 30, 19000, 0, 20000, Peak, std::sqrt(30 * 19000.0), 0.2 },
        { 2, 0, 0, 500, 8000, Peak, 2000, 2000.0 / 7500.0 },
        { 3.7, 3000, 3001.5, 0, 20000, Peak, std::sqrt(3000 * 3001.5), 10 },
    };
    for (const Case& c : cases)
    {
        auto comp = makeEffect("compressor", { { "threshold", 100 }, { "ratio", 4 }, { "mix", 1 }, { "makeup", 6 }, { "band", c.mode },
                                               { "bandLow", c.low }, { "bandHigh", c.high }, { "keyLow", c.keyLow }, { "keyHigh", c.keyHigh } });
        Stereo in = noise(0.3, 4096);
        Stereo audio = in;
        // Blocks of 100 frames check that the band filter keeps its state between process calls.
        run(*comp, audio, nullptr, 100);
        expectClose(audio, filtered(in, c.type, c.frequency, c.q, 6), 1e-6);
    }
}

TEST(Compressor, BandModeWithoutEdgesIsFullBand)
{
    // An edge at 10 and one at 20000 both count as open, so no band is left to select and the
    // makeup applies to the whole signal.
    auto comp = makeEffect("compressor", { { "threshold", 100 }, { "ratio", 4 }, { "mix", 1 }, { "makeup", 6 }, { "band", 1 },
                                           { "bandLow", 10 }, { "bandHigh", 20000 }, { "keyHigh", 20000 } });
    Stereo audio = constant(0.1, 0.2, 64);
    run(*comp, audio);
    EXPECT_NEAR(audio.left[63], 0.1 * dbToGain(6), 1e-7);
    EXPECT_NEAR(audio.right[0], 0.2 * dbToGain(6), 1e-7);
}

TEST(Limiter, NothingPassesTheCeiling)
{
    auto limiter = makeEffect("limiter", { { "gain", 0 }, { "ceiling", -6 }, { "release", 50 } });
    Stereo audio = noise(1.0, 48000);
    // The noise stays within full scale, so this sample fixes the peak at exactly 1. The largest
    // reduction is then known: from 0 dB down to -6 dB.
    audio.left[100] = 1.0f;
    run(*limiter, audio);
    // Samples are floats, so the bound is rounded to float as well. Otherwise a sample exactly at
    // the ceiling could compare as above it.
    const float ceiling = float(dbToGain(-6)); // 0.5011872...
    EXPECT_LE(peakOf(audio.left), ceiling);
    EXPECT_LE(peakOf(audio.right), ceiling);
    EXPECT_NEAR(limiter->takeReduction(), 20 * std::log10(1.0 / dbToGain(-6)), 1e-6);
}

TEST(Limiter, GainBelowTheCeilingIsLinear)
{
    // The gain raises 0.25 to about 0.499, still under the ceiling of 1, so the meter must stay at
    // exactly 0.
    auto limiter = makeEffect("limiter", { { "gain", 6 }, { "ceiling", 0 }, { "release", 10 } });
    Stereo audio = constant(0.25, -0.25, 100);
    run(*limiter, audio);
    EXPECT_NEAR(audio.left[99], 0.25 * dbToGain(6), 1e-7);
    EXPECT_NEAR(audio.right[0], -0.25 * dbToGain(6), 1e-7);
    EXPECT_EQ(limiter->takeReduction(), 0.0);
}

// Loud for 100 frames, then quiet: returns the first quiet frame whose
// detector envelope (instant rise, 1 ms fall) is below the threshold.
int firstFrameBelow(double threshold, double loud, double quiet)
{
    // A fall time of 1 ms is 48 frames at the test rate.
    const double c = std::exp(-1.0 / 48.0);
    double envelope = loud;
    // The loop has no other exit, so `quiet` must lie below `threshold`. For 0.5 falling towards
    // 0.001 with a threshold of 0.1 it returns 177, the 78th quiet frame.
    for (int i = 100;; ++i)
    {
        envelope = quiet * (1 - c) + c * envelope;
        if (envelope < threshold) return i;
    }
}

TEST(Gate, ClosesAfterTheHoldTime)
{
    const double loud = 0.5, quiet = 0.001;
    const int below = firstFrameBelow(dbToGain(-20), loud, quiet);
    struct Case { double holdMs; int closesAt; };
    // The hold starts counting when the envelope drops below the threshold, not when the input
    // does. A hold of 10 ms is 480 frames, so the gate closes at 177 + 480 = 657.
    const Case cases[] = { { 0, below }, { 10, below + 480 } };
    for (const Case& c : cases)
    {
        auto gate = makeEffect("gate", { { "threshold", -20 }, { "range", 40 }, { "hold", c.holdMs } });
        Stereo audio = constant(quiet, quiet, 2000);
        for (int i = 0; i < 100; ++i) audio.left[i] = audio.right[i] = float(loud);
        run(*gate, audio);
        EXPECT_EQ(audio.left[0], float(loud)); // instant attack opens at once
        // The last open frame must pass unchanged, and the next one already has the full 40 dB, a
        // factor of 0.01, because no release is set.
        EXPECT_EQ(audio.left[c.closesAt - 1], float(quiet)) << c.holdMs;
        EXPECT_NEAR(audio.left[c.closesAt], quiet * 0.01, 1e-9) << c.holdMs;
        EXPECT_NEAR(gate->takeReduction(), 40, 1e-9);
    }
}

TEST(Gate, StartsClosedAndRangeZeroNeverAttenuates)
{
    auto closed = makeEffect("gate", { { "threshold", -20 }, { "range", 20 }, { "attack", 5 }, { "release", 5 } });
    Stereo audio = constant(0.01, 0.01, 10);
    run(*closed, audio);
    // The input is at -40 dB, below the threshold. The very first frame is already 20 dB lower,
    // although the release is 5 ms: the gate begins closed instead of fading from open.
    EXPECT_NEAR(audio.left[0], 0.001, 1e-9);

    auto open = makeEffect("gate", { { "threshold", -20 }, { "range", 0 }, { "attack", 5 }, { "release", 5 } });
    Stereo quietThenLoud = constant(0.01, 0.02, 1000);
    // The jump to 0.9 crosses the threshold, so the gate also changes state. With range 0 the open
    // and closed gains are both 1, and the output must match bit for bit.
    for (int i = 500; i < 1000; ++i) quietThenLoud.left[i] = 0.9f;
    const Stereo before = quietThenLoud;
    run(*open, quietThenLoud);
    expectClose(quietThenLoud, before, 0.0);
    EXPECT_EQ(open->takeReduction(), 0.0);
}

TEST(Expander, LowersBelowThresholdDownToTheRange)
{
    struct Case { double inputDb, expectedDb; };
    // With ratio 2, each decibel below the threshold costs one more: -50 is 10 below and loses 10.
    // At -70 the loss would be 30, but the range stops it at 20. A level exactly at the threshold
    // is left alone.
    const Case cases[] = { { -50, -10 }, { -70, -20 }, { -30, 0 }, { -40, 0 } };
    for (const Case& c : cases)
    {
        auto expander = makeEffect("expander", { { "threshold", -40 }, { "ratio", 2 }, { "range", 20 } });
        const double in = dbToGain(c.inputDb);
        Stereo audio = constant(in, in, 32);
        run(*expander, audio);
        EXPECT_NEAR(20 * std::log10(audio.left[31] / float(in)), c.expectedDb, 1e-4) << c.inputDb;
        EXPECT_NEAR(expander->takeReduction(), -c.expectedDb, 1e-4) << c.inputDb;
    }
}

TEST(Expander, KeyDrivesTheDetector)
{
    auto expander = makeEffect("expander", { { "threshold", -40 }, { "ratio", 2 }, { "range", 20 } });
    // The audio alone is far above the threshold and would pass unchanged. The key is 10 dB below
    // it, so the 10 dB loss can only come from the key.
    Stereo audio = constant(0.5, 0.5, 32);
    Stereo key = constant(dbToGain(-50), dbToGain(-50), 32);
    run(*expander, audio, &key);
    EXPECT_NEAR(audio.left[31], 0.5 * dbToGain(-10), 1e-5);
}

} // namespace
} // namespace vorn::fx::test
