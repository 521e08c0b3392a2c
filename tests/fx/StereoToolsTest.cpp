/*
 * Checks the stereo effects against the mid/side sums written out per sample, with mid = (L + R) /
 * 2 and side = (L - R) / 2, so that L = mid + side and R = mid - side. Noise covers the gains and
 * filters, while a constant pair is enough for the effect that keeps no visible history.
 */
#include "EffectHarness.h"

#include "fx/Decibels.h"

namespace vorn::fx::test {
namespace {

TEST(MidSide, SideGainOfMinus200LeavesTheMid)
{
    auto ms = makeEffect("midside", { { "midGain", 6 }, { "sideGain", -200 } });
    const Stereo in = noise(0.4, 480);
    Stereo audio = in;
    run(*ms, audio);
    for (int i = 0; i < in.frames(); ++i)
    {
        // A gain of -200 dB is 1e-10, far below the tolerance, so both channels must equal the
        // scaled mid.
        const double mid = (double(in.left[i]) + in.right[i]) / 2 * dbToGain(6);
        ASSERT_NEAR(audio.left[i], mid, 1e-7) << i;
        ASSERT_NEAR(audio.right[i], mid, 1e-7) << i;
    }
}

TEST(MidSide, SideFiltersActOnTheSideOnly)
{
    auto ms = makeEffect("midside", { { "sideLowCut", 300 }, { "sideAir", 4 } });
    const Stereo in = noise(0.4, 4800);
    Stereo audio = in;
    run(*ms, audio);
    Biquad cut, air;
    // The reference uses the same Biquad class, so the test proves the routing and the settings
    // (low cut, then an 8 kHz shelf), not the filter formula.
    cut.design(HighPass, 300, 0.7071, 0, rate);
    air.design(HighShelf, 8000, 0.7071, 4, rate);
    cut.enabled = air.enabled = true;
    for (int i = 0; i < in.frames(); ++i)
    {
        const double m = (double(in.left[i]) + in.right[i]) / 2;
        const double s = air.process(cut.process((double(in.left[i]) - in.right[i]) / 2));
        ASSERT_NEAR(audio.left[i], m + s, 1e-7) << i;
        ASSERT_NEAR(audio.right[i], m - s, 1e-7) << i;
    }
}

TEST(Utility, WidthGainMonoAndPolarity)
{
    const double l = 0.6, r = 0.2, m = 0.4, s = 0.2;
    struct Case { double width, gain, mono, invert; double left, right; };
    // With l = 0.6 and r = 0.2, width 2 gives 0.4 + 0.4 = 0.8 and 0.4 - 0.4 = 0. Mono wins over
    // width 2. Invert 1.5 flips the left side only, 2 the right, 3 both, and 4 neither.
    const Case cases[] = {
        { 1, 0, 0, 0, l, r },
        { 1, 0, 0, 3, -l, -r },
        { 1, 0, 0, 1.5, -l, r },
        { 1, 0, 0, 2, l, -r },
        { 1, 0, 0, 4, l, r },
        { 0, 0, 0, 0, m, m },
        { 2, 0, 1, 0, m, m },
        { 2, 0, 0, 0, m + 2 * s, m - 2 * s },
        { 1, 6, 0, 0, l * dbToGain(6), r * dbToGain(6) },
    };
    for (const Case& c : cases)
    {
        auto utility = makeEffect("utility", { { "width", c.width }, { "gain", c.gain }, { "mono", c.mono }, { "invert", c.invert } });
        Stereo audio = constant(l, r, 4);
        run(*utility, audio);
        EXPECT_NEAR(audio.left[3], c.left, 1e-7) << c.width << " " << c.invert;
        EXPECT_NEAR(audio.right[3], c.right, 1e-7) << c.width << " " << c.invert;
    }
}

} // namespace
} // namespace vorn::fx::test
