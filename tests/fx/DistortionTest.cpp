/*
 * Checks distortion, saturation, clipper, bitcrusher, lofi and exciter against their formulas,
 * written out in the tests. Curve tests send a single sample through a fresh effect with
 * `through`, so no earlier sample can influence the result. Tests of filters and held state run
 * longer signals and rebuild the expected output stage by stage, with the harness's `filtered` or
 * a `Biquad` for the filters. A setting left out is 0, so an effect with a mix needs it listed
 * before its wet signal is heard. The last test feeds extreme settings and asks only for finite
 * output.
 */
#include "Impulses.h"

#include "fx/Decibels.h"
#include "fx/Distortion.h"

namespace vorn::fx::test {
namespace {

// One constant sample value through an effect, both channels.
double through(const std::string& name, Settings settings, double x)
{
    auto effect = makeEffect(name, settings);
    Stereo audio = constant(x, x, 1);
    run(*effect, audio);
    // Equal inputs must give bit-equal channels, so the left sample can stand for both.
    EXPECT_EQ(audio.left[0], audio.right[0]);
    return audio.left[0];
}

TEST(Distortion, CurvesByType)
{
    struct Case { double type, x, expected; };
    // Folding reflects the value at +1 and -1 until it lies between them: 3.5 becomes 2 - 3.5 =
    // -1.5, then -2 + 1.5 = -0.5. The last row holds types other than 1 and 2, which use tanh.
    const Case cases[] = {
        { 1, 3, 1 },      { 1, -3, -1 },     { 1, 0.5, 0.5 },  // hard clip
        { 2, 1.5, 0.5 },  { 2, 3.5, -0.5 },  { 2, -1.5, -0.5 }, // folding
        { 2, 17, 1 },     // eight folds: 17, -15, 13, -11, 9, -7, 5, -3, 1
        { 2, 100, 0 },    { 2, -102.5, 0.5 }, // as many folds as needed: always within -1 .. 1
        { 2.9, 1.5, 0.5 }, // truncated to 2
        { 0, 0.5, std::tanh(0.5) }, { 5, 0.5, std::tanh(0.5) }, { -1, 2, std::tanh(2.0) },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(through("distortion", { { "type", c.type }, { "tone", 20000 }, { "mix", 1 } }, c.x), c.expected, 1e-6)
            << "type " << c.type << ", x " << c.x;
}

TEST(Distortion, HardClippedSineBecomesASquare)
{
    auto distortion = makeEffect("distortion", { { "drive", 20 }, { "type", 1 }, { "tone", 20000 }, { "mix", 1 } });
    Stereo audio = sine(100, 0.5, 4800);
    run(*distortion, audio);
    // The 20 dB drive is a factor of 10, so the sine peaks at 5 before the clip. Clipped samples
    // are exactly 1, which is why they can be counted with ==.
    int clipped = 0;
    for (float s : audio.left) clipped += std::fabs(s) == 1.0f;
    EXPECT_EQ(peakOf(audio.left), 1.0);
    // The 4800 frames hold ten full cycles. About 4185 of them reach |sin| >= 0.2, and the bound
    // works out to 4128, which leaves room for samples near the edges.
    EXPECT_GT(clipped, 4800 * 86 / 100); // 5 |sin| >= 1 for 87 % of the cycle
}

TEST(Distortion, ToneFiltersTheShapedSignalBeforeMixAndOutput)
{
    // The type is not listed and is therefore 0, the tanh curve.
    auto distortion = makeEffect("distortion", { { "drive", 6 }, { "tone", 2000 }, { "mix", 0.25 }, { "output", -6 } });
    const Stereo in = noise(0.8, 2400);
    Stereo audio = in, shaped = in;
    run(*distortion, audio);
    for (int i = 0; i < in.frames(); ++i)
        shaped.left[i] = float(std::tanh(in.left[i] * dbToGain(6)));
    // Only the wet part passes the low-pass. The dry part is the raw input, and the output gain
    // scales the sum of both. The right channel of `shaped` is still unshaped input, so only the
    // left is compared.
    const Stereo toned = filtered(shaped, LowPass, 2000, 0.7071, 0);
    for (int i = 0; i < in.frames(); ++i)
        ASSERT_NEAR(audio.left[i], (toned.left[i] * 0.25 + in.left[i] * 0.75) * dbToGain(-6), 1e-6) << i;
}

TEST(Saturation, TanhHighPassedAt15Hz)
{
    auto saturation = makeEffect("saturation", { { "tone", 20000 }, { "mix", 1 } });
    const Stereo in = noise(0.9, 2400);
    Stereo audio = in, shaped = in;
    run(*saturation, audio);
    for (int i = 0; i < in.frames(); ++i) shaped.right[i] = float(std::tanh(in.right[i]));
    // The high-pass follows the curve, so the reference shapes first and filters second. Only the
    // right channel is shaped and compared here.
    const Stereo expected = filtered(shaped, HighPass, 15, 0.7071, 0);
    for (int i = 0; i < in.frames(); ++i) ASSERT_NEAR(audio.right[i], expected.right[i], 1e-6) << i;
}

TEST(Saturation, BiasShiftsTheCurveButSilenceStaysSilent)
{
    const double bias = 0.5;
    // The curve is tanh(x + bias) - tanh(bias). Without the subtraction, silence would come out as
    // tanh(0.5) = 0.46.
    EXPECT_EQ(through("saturation", { { "bias", bias }, { "tone", 20000 }, { "mix", 1 } }, 0.0), 0.0);
    // The first sample passes the high-pass with its b0 only.
    Biquad dc;
    dc.design(HighPass, 15, 0.7071, 0, rate);
    // The bias makes the curve asymmetric: before b0, an input of 0.3 gives 0.664 - 0.462 = 0.202,
    // while -0.3 gives 0.197 - 0.462 = -0.265.
    const double expected = (std::tanh(0.3 + bias) - std::tanh(bias)) * dc.b0;
    EXPECT_NEAR(through("saturation", { { "bias", bias }, { "tone", 20000 }, { "mix", 1 } }, 0.3), expected, 1e-6);
    EXPECT_NEAR(through("saturation", { { "bias", bias }, { "tone", 20000 }, { "mix", 1 } }, -0.3), (std::tanh(bias - 0.3) - std::tanh(bias)) * dc.b0,
                1e-6);
}

TEST(Clipper, HardAndSoftKnee)
{
    const double ceiling = dbToGain(-6); // 0.5011872
    struct Case { double softness, gainDb, x, expected; };
    // The bend starts at (1 - softness) x ceiling, so softness 0.001 leaves almost no knee and 0.9
    // lands on the ceiling. In the last row 12 dB raises 0.2 to about 0.8, which is then clipped.
    const Case cases[] = {
        { 0, 0, 0.9, ceiling },  { 0, 0, -0.9, -ceiling }, { 0, 0, 0.3, 0.3 },
        { 0.001, 0, 0.9, ceiling },                 // still hard at the threshold
        { 0.5, 0, 0.2, 0.2 },                       // below half the ceiling: untouched
        { 0.5, 0, 0.4, 0.38449758773558707 },       // bent: ceiling x (0.5 + 0.5 tanh((0.4 / ceiling - 0.5) / 0.5))
        { 0.5, 0, 1e6, ceiling },                   // never beyond the ceiling
        { 0, 12, 0.2, ceiling },                    // gain before the clip
    };
    for (const Case& c : cases)
        EXPECT_NEAR(through("clipper", { { "gain", c.gainDb }, { "ceiling", -6 }, { "softness", c.softness } }, c.x), c.expected, 1e-6)
            << "softness " << c.softness << ", x " << c.x;
}

TEST(Bitcrusher, RoundsToTheStepOfTheBitDepth)
{
    struct Case { double bits, x, expected; };
    // The rule is floor(x * 2^(bits - 1) + 0.5) / 2^(bits - 1). Halves round upwards, so at 1 bit
    // 0.5 gives 1 but -0.5 gives 0. Values beyond full scale are not clipped: 3.3 gives 3. At 8
    // bits 0.3 * 128 = 38.4 becomes 38. A depth of 7.6 acts as a whole number of bits.
    const Case cases[] = {
        { 1, 0.4, 0 }, { 1, 0.6, 1 }, { 1, 0.5, 1 }, { 1, -0.5, 0 }, { 1, -0.6, -1 }, { 1, 3.3, 3 },
        { 8, 0.3, 38.0 / 128 }, { 7.6, 0.3, 38.0 / 128 }, { 16, -0.123, -4030.0 / 32768 },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(through("bitcrusher", { { "bits", c.bits }, { "downsample", 1 }, { "mix", 1 } }, c.x), c.expected, 1e-7)
            << c.bits << " bits, x " << c.x;
}

TEST(Bitcrusher, HoldsEachValueForTheDownsampleFactorAcrossBlocks)
{
    for (double downsample : { 4.0, 0.0, -3.0 })
    {
        // Factors below 1 act as 1, so each frame is then quantised on its own.
        const int n = downsample >= 1 ? int(downsample) : 1;
        auto crusher = makeEffect("bitcrusher", { { "bits", 4 }, { "downsample", downsample }, { "mix", 1 } });
        Stereo audio = constant(0, 0, 40);
        for (int i = 0; i < 40; ++i) audio.left[i] = audio.right[i] = float(i * 0.02);
        const Stereo in = audio;
        // Blocks of 3 do not line up with a hold of 4 frames, so the held value and its position
        // must survive from one process call to the next.
        run(*crusher, audio, nullptr, 3);
        for (int i = 0; i < 40; ++i)
        {
            // With factor 4, frame 11 repeats frame 8: 0.16 * 8 + 0.5 = 1.78, floored to 1, gives
            // 0.125. Its own value 0.22 would give 0.25.
            const int held = i - i % n;
            ASSERT_FLOAT_EQ(audio.left[i], std::floor(in.left[held] * 8 + 0.5) / 8) << downsample << " @" << i;
        }
    }
}

TEST(Lofi, NoiseIsAHashOfTheFrameCount)
{
    // Silent input, open filters, 0 dB drive: the output is the noise alone,
    // the same on both channels.
    auto lofi = makeEffect("lofi", { { "lowCut", 0 }, { "highCut", 30000 }, { "noise", 0 }, { "mix", 1 } });
    Stereo audio = constant(0, 0, 4);
    // One frame per block shows that the count runs on between process calls instead of restarting
    // with each block.
    run(*lofi, audio, nullptr, 1);
    const double expected[4] = { -0.7704245098866522, -0.5064200623892248, -0.9533886215649545, -0.5307918600738049 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(audio.left[i], float(expected[i])) << i;
        EXPECT_EQ(audio.right[i], audio.left[i]);
    }
}

TEST(Lofi, NoiseThresholdAndCounterWithoutNoise)
{
    // At -80 dB there is no noise at all, but the counter still advances.
    auto lofi = makeEffect("lofi", { { "lowCut", 0 }, { "highCut", 30000 }, { "noise", -80 }, { "mix", 1 } });
    Stereo audio = constant(0, 0, 2);
    run(*lofi, audio);
    EXPECT_EQ(peakOf(audio.left), 0.0);
    // The same effect is kept, and new parameters must not reset its count. Two silent frames have
    // passed, so the next one uses the third value of the sequence in the test above.
    lofi->setParams(params("lofi", { { "lowCut", 0 }, { "highCut", 30000 }, { "noise", -6 }, { "mix", 1 } }), 120);
    audio = constant(0, 0, 1);
    run(*lofi, audio);
    EXPECT_FLOAT_EQ(audio.left[0], float(-0.9533886215649545 * dbToGain(-6)));
}

TEST(Lofi, DriveIsNormalisedToFullScale)
{
    // tanh(y g) / tanh(g): full scale stays full scale after the band filters.
    auto lofi = makeEffect("lofi", { { "lowCut", 0 }, { "highCut", 30000 }, { "drive", 12 }, { "noise", -100 }, { "mix", 1 } });
    Stereo audio = constant(0.5, 0.5, 1);
    run(*lofi, audio);
    Biquad high, low;
    high.design(HighPass, 0, 0.7071, 0, rate);
    low.design(LowPass, 30000, 0.7071, 0, rate);
    high.enabled = low.enabled = true;
    // A gain of 12 dB is about 3.98. If the filters left 0.5 unchanged, the result would be
    // tanh(1.99) / tanh(3.98), about 0.964.
    const double g = dbToGain(12);
    EXPECT_NEAR(audio.left[0], std::tanh(low.process(high.process(0.5)) * g) / std::tanh(g), 1e-6);
}

TEST(Exciter, AddsHighPassedSaturatedHarmonics)
{
    for (double amount : { 0.0, 0.7 })
    {
        auto exciter = makeEffect("exciter", { { "frequency", 3000 }, { "drive", 12 }, { "amount", amount } });
        const Stereo in = noise(0.5, 2400);
        Stereo audio = in;
        run(*exciter, audio);
        // The path is high-pass, tanh, then the same high-pass again, which removes what the curve
        // creates below 3000 Hz. The result is added on top of the full dry signal, not crossfaded
        // with it.
        Stereo shaped = filtered(in, HighPass, 3000, 0.7071, 0);
        for (float& s : shaped.left) s = float(std::tanh(s * dbToGain(12)));
        const Stereo harmonics = filtered(shaped, HighPass, 3000, 0.7071, 0);
        for (int i = 0; i < in.frames(); ++i)
            ASSERT_NEAR(audio.left[i], in.left[i] + harmonics.left[i] * amount, 1e-6) << amount << " @" << i;
        // With amount 0 the output must match the input exactly, not just within the tolerance
        // above.
        if (amount == 0.0) expectClose(audio, in, 0.0);
    }
}

TEST(DistortionFamily, MeaninglessValuesAreSurvived)
{
    struct Case { const char* name; Settings settings; };
    // Many values lie far outside usable ranges, and 1e12 or 1e300 do not even fit an int. Decibel
    // values such as 1e6 overflow to infinity when turned into a gain, which can become NaN in
    // later arithmetic.
    const Case cases[] = {
        { "distortion", { { "drive", 1e6 }, { "type", 1e12 }, { "tone", -1 }, { "mix", 1 }, { "output", -1e6 } } },
        { "distortion", { { "drive", -1e6 }, { "type", 2 }, { "mix", 1 }, { "output", 1e6 } } },
        { "saturation", { { "drive", 1e6 }, { "bias", 1e300 }, { "tone", 0 }, { "mix", 1 }, { "output", -1e300 } } },
        { "clipper", { { "gain", 1e6 }, { "ceiling", -1e6 }, { "softness", 1e300 } } },
        { "clipper", { { "gain", -1e6 }, { "ceiling", 1e6 }, { "softness", -5 } } },
        { "bitcrusher", { { "bits", 1e300 }, { "downsample", 1e300 }, { "mix", 1 } } },
        { "bitcrusher", { { "bits", -1e300 }, { "downsample", -1e300 }, { "mix", 1 } } },
        { "lofi", { { "lowCut", -5 }, { "highCut", 0 }, { "drive", -1e6 }, { "noise", 1e6 }, { "mix", 1 } } },
        { "lofi", { { "lowCut", 1e9 }, { "highCut", 1e9 }, { "drive", 1e6 }, { "noise", 1e-300 }, { "mix", 1 } } },
        { "exciter", { { "frequency", 0 }, { "drive", 1e6 }, { "amount", 1 } } },
    };
    for (const Case& c : cases)
    {
        auto effect = makeEffect(c.name, c.settings);
        Stereo audio = noise(0.5, 4800, 9);
        run(*effect, audio);

        EXPECT_TRUE(audio.allFinite()) << c.name;
    }
}

} // namespace
} // namespace vorn::fx::test
