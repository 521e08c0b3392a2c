/*
 * Checks the arithmetic beneath the effects directly, without running an effect: filter sections,
 * decibel and time conversions, delay line, LFO, tempo sync and the vector loops. Expected values
 * come from formulas written out here, from small hand-worked cases or from plain loops. Exact
 * comparisons mark results that must match bit for bit, while tolerances allow for rounding. A
 * Biquad gets its coefficients from design or by direct assignment, and process then runs them
 * against the state in z1 and z2.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fx/Biquad.h"
#include "fx/Decibels.h"
#include "fx/DelayLine.h"
#include "fx/Lfo.h"
#include "fx/TempoSync.h"
#include "fx/VectorMath.h"

#include <limits>
#include <vector>

namespace vorn::fx {
namespace {

constexpr double twoPi = 6.283185307179586;

// Cookbook low-pass written out independently, for comparison.
struct Coefs { double b0, b1, b2, a1, a2; };
// Every coefficient is divided by a0, so a0 itself is 1 and need not be stored; expectCoefs
// compares in this form.
Coefs cookbookLowPass(double f, double q, double rate)
{
    const double w = twoPi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    return { (1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0 };
}

void expectCoefs(const Biquad& s, const Coefs& c)
{
    EXPECT_NEAR(s.b0, c.b0, 1e-15);
    EXPECT_NEAR(s.b1, c.b1, 1e-15);
    EXPECT_NEAR(s.b2, c.b2, 1e-15);
    EXPECT_NEAR(s.a1, c.a1, 1e-15);
    EXPECT_NEAR(s.a2, c.a2, 1e-15);
}

TEST(Biquad, FrequencyIsHeldBetween10HzAnd45PercentOfTheRate)
{
    Biquad s;
    s.design(LowPass, 30000, 0.7071, 0, 48000);
    // 0.45 * 48000 = 21600. The request of 30000 Hz lies above half the sample rate, where the
    // cookbook formula gives no usable low-pass.
    expectCoefs(s, cookbookLowPass(21600, 0.7071, 48000));
    s.design(LowPass, 5, 0.7071, 0, 48000);
    expectCoefs(s, cookbookLowPass(10, 0.7071, 48000));
    s.design(LowPass, -300, 0.7071, 0, 48000);
    expectCoefs(s, cookbookLowPass(10, 0.7071, 48000));
}

TEST(Biquad, TinyQBehavesLikeQ005)
{
    Biquad a, b;
    a.design(BandPass, 1000, 0.01, 0, 48000);
    b.design(BandPass, 1000, 0.05, 0, 48000);
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
    // A band-pass has b0 = alpha / (1 + alpha) with alpha = sin(w) / (2 * 0.05), hence the 0.1.
    // This shows that 0.05 itself is used as given; the equalities above would also hold if both
    // values were raised to some higher floor.
    EXPECT_NEAR(b.b0, std::sin(twoPi * 1000 / 48000) / 0.1 / (1 + std::sin(twoPi * 1000 / 48000) / 0.1), 1e-15);
}

TEST(Biquad, PeakWithZeroGainIsIdentity)
{
    Biquad s;
    s.design(Peak, 1234, 2.0, 0.0, 44100);
    // At 0 dB the numerator equals the denominator, so the two cancel and each b matches its a.
    EXPECT_DOUBLE_EQ(s.b0, 1.0);
    EXPECT_DOUBLE_EQ(s.b1, s.a1);
    EXPECT_DOUBLE_EQ(s.b2, s.a2);
}

TEST(Biquad, ShelvesReachTheirGainAtTheFarEnd)
{
    // DC gain of a section is (b0 + b1 + b2) / (1 + a1 + a2); Nyquist gain alternates signs.
    Biquad low, high;
    low.design(LowShelf, 500, 0.7071, 6, 48000);
    high.design(HighShelf, 500, 0.7071, 6, 48000);
    EXPECT_NEAR((low.b0 + low.b1 + low.b2) / (1 + low.a1 + low.a2), dbToGain(6), 1e-9);
    // A high shelf must leave DC at gain 1 and reach its 6 dB, a factor of about 1.995, only
    // towards Nyquist.
    EXPECT_NEAR((high.b0 + high.b1 + high.b2) / (1 + high.a1 + high.a2), 1.0, 1e-9);
    EXPECT_NEAR((high.b0 - high.b1 + high.b2) / (1 - high.a1 + high.a2), dbToGain(6), 1e-3);
}

TEST(Biquad, ProcessesInTransposedDirectForm)
{
    Biquad s;
    s.enabled = true;
    s.b0 = 0.5; s.b1 = 0.25; s.b2 = 0.125; s.a1 = -0.5; s.a2 = 0.25;
    // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
    const double x[4] = { 1, 0, 0, 2 };
    double y[4];
    for (int n = 0; n < 4; ++n)
    {
        // Samples before the first count as zero, which matches a section whose state starts
        // cleared.
        auto xs = [&](int k) { return k >= 0 ? x[k] : 0.0; };
        auto ys = [&](int k) { return k >= 0 ? y[k] : 0.0; };
        // The feedback signs are already applied: -a1 is 0.5 and -a2 is -0.25. The four outputs
        // are 0.5, 0.5, 0.25 and 1.
        y[n] = 0.5 * xs(n) + 0.25 * xs(n - 1) + 0.125 * xs(n - 2) + 0.5 * ys(n - 1) - 0.25 * ys(n - 2);
        EXPECT_DOUBLE_EQ(s.process(x[n]), y[n]);
    }
}

TEST(Biquad, DisabledOrPassThroughSectionsReturnTheInput)
{
    Biquad s;
    s.design(LowPass, 100, 0.7071, 0, 48000);
    EXPECT_EQ(s.process(0.3), 0.3); // disabled: state untouched
    EXPECT_EQ(s.z1, 0.0);
    s.enabled = true;
    // An unknown type must replace the low-pass designed above with a pass-through; leftover
    // coefficients would alter the samples, since the section is now enabled.
    s.design(42, 100, 0.7071, 0, 48000);
    for (double x : { 0.1, -0.7, 0.123456789 }) EXPECT_EQ(s.process(x), x);
}

TEST(Biquad, RedesignKeepsState)
{
    Biquad s;
    s.enabled = true;
    s.design(LowPass, 100, 0.7071, 0, 48000);
    s.process(1.0);
    const double z1 = s.z1, z2 = s.z2;
    // Parameters can change while audio runs, and clearing the state here would put a jump into
    // the output.
    s.design(HighPass, 2000, 2, 0, 48000);
    EXPECT_EQ(s.z1, z1);
    EXPECT_EQ(s.z2, z2);
}

TEST(Biquad, AbsurdGainsStayFinite)
{
    Biquad s;
    // Taken literally, 10^(1e6 / 40) is far beyond the largest double, and the infinities would
    // turn into NaN when the coefficients are divided. The negative gain goes wrong the other way,
    // by underflowing to zero.
    for (int type : { Peak, LowShelf, HighShelf })
        for (double gain : { 1e6, -1e6, 1e300 })
        {
            s.design(type, 1000, 1, gain, 48000);
            EXPECT_TRUE(std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.a1) && std::isfinite(s.a2));
        }
}

TEST(Decibels, GainAndTimeCoefficient)
{
    EXPECT_DOUBLE_EQ(dbToGain(20), 10.0);
    EXPECT_DOUBLE_EQ(dbToGain(-6), std::pow(10.0, -0.3));
    // A time of zero or less gives coefficient 0, so a smoother using it follows its input at
    // once, and the division by the time is never left to produce infinity.
    EXPECT_EQ(timeCoef(0, 48000), 0.0);
    EXPECT_EQ(timeCoef(-5, 48000), 0.0);
    EXPECT_NEAR(timeCoef(1, 48000), 0.97938218, 1e-8);
    EXPECT_DOUBLE_EQ(timeCoef(10, 44100), std::exp(-1.0 / 441.0));
}

TEST(DelayLine, HasAtLeastFourSamples)
{
    EXPECT_EQ(DelayLine(2).length(), 4);
    EXPECT_EQ(DelayLine(-10).length(), 4);
    // 4.1 s * 48000 Hz = 196800 samples.
    EXPECT_EQ(DelayLine(DelayLine::lengthFor(4.1, 48000)).length(), 196800);
}

TEST(DelayLine, WritesAdvanceAndWrap)
{
    DelayLine line(4);
    for (int i = 1; i <= 5; ++i) line.push(float(i));
    // The fifth push lands in slot 0 over the 1 and leaves the index at 1, while slot 3 still
    // holds the fourth value.
    EXPECT_EQ(line.writeIndex(), 1);
    EXPECT_EQ(line.at(0), 5.0f);
    EXPECT_EQ(line.at(3), 4.0f);
}

TEST(DelayLine, FractionalReadWrapsEveryPosition)
{
    DelayLine line(8);
    for (int i = 0; i < 8; ++i) line.push(float(i + 1)); // buffer[k] = k + 1
    struct Case { double position; float expected; };
    // The fraction weights the later neighbour: 2.5 gives half of 3 plus half of 4. Whole turns
    // drop out, so -8 * 5 + 2.25 reads at 2.25, which is 3 * 0.75 + 4 * 0.25 = 3.25. 2^54 is a
    // multiple of 8, so adding 4 reads buffer[4] = 5, and the negative case wraps from -4 to the
    // same slot.
    const Case cases[] = {
        { -0.25, 8 * 0.25f + 1 * 0.75f }, // between buffer[7] and buffer[0]
        { 2.5, 3.5f },
        { 7.5, 8 * 0.5f + 1 * 0.5f },
        { 8.0 * 3 + 1, 2.0f },
        { -8.0 * 5 + 2.25, 3.25f },
        { std::ldexp(1.0, 54) + 4.0, 5.0f }, // beyond the integer fast path: wraps exactly
        { -std::ldexp(1.0, 54) - 4.0, 5.0f },
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(line.read(c.position), c.expected) << c.position;
    EXPECT_TRUE(std::isfinite(line.read(1e308)));
}

TEST(Lfo, PhaseWrapsOnceAndNegativeRatesRunFree)
{
    Lfo lfo;
    lfo.setRate(12000, 48000);
    EXPECT_DOUBLE_EQ(lfo.increment, 0.25);
    EXPECT_NEAR(lfo.sine(0.25), 1.0, 1e-15);
    for (int i = 0; i < 4; ++i) lfo.advance();
    EXPECT_DOUBLE_EQ(lfo.phase, 0.0);
    // Two steps of -0.5 end at -1, because the phase is wrapped only at its upper end.
    lfo.setRate(-24000, 48000);
    lfo.advance();
    lfo.advance();
    EXPECT_DOUBLE_EQ(lfo.phase, -1.0);
    lfo.phase = 0.75;
    lfo.setRate(36000, 48000); // 0.75 + 0.75 = 1.5 -> 0.5, one subtraction only
    lfo.advance();
    EXPECT_DOUBLE_EQ(lfo.phase, 0.5);
}

TEST(TempoSync, NoteLengthsAndFallbackToFreeTime)
{
    struct Case { double sync; double expectedMs; };
    // The selector is cut to a whole number, so 2.9 acts as 2: one beat, 60000 / 120 = 500 ms.
    // Anything that cuts to 0, is negative or lies past 7 falls back to the free time of 333 ms.
    // 1e300 fits no integer type, so it has to be rejected before any conversion.
    const Case cases[] = {
        { 2, 500 }, { 1, 1000 }, { 3, 750 }, { 6, 60000 * 0.3333333333333333 / 120 }, { 7, 125 },
        { 2.9, 500 }, { 0, 333 }, { 0.9, 333 }, { -1, 333 }, { -0.5, 333 }, { 8, 333 }, { 1e300, 333 },
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(syncedTimeMs(c.sync, 333, 120), c.expectedMs) << c.sync;
    EXPECT_EQ(syncedTimeMs(2, 333, 0), 333); // no division by a zero tempo
    EXPECT_EQ(syncBeats(0), 0.0);
    EXPECT_EQ(syncBeats(4), 0.5);
}

TEST(PeakMagnitude, IsTheLargestAbsoluteValueWhereverItLiesAndPassesOverNaN)
{
    // Lengths around the sixteen-value steps; the peak, positive or
    // negative, at every position in turn, the other values smaller.
    for (int count : { 1, 3, 15, 16, 17, 31, 32, 33, 64, 70 })
        for (int at = 0; at < count; ++at)
            for (float sign : { 1.0f, -1.0f })
            {
                std::vector<float> samples(static_cast<std::size_t>(count));
                // The filler reaches at most 0.5 * 6 / 7, about 0.43, so the planted 0.75 is the
                // only possible peak.
                for (int i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = (i % 2 ? -0.25f : 0.5f) * (i % 7) / 7;
                samples[static_cast<std::size_t>(at)] = sign * 0.75f;
                ASSERT_EQ(peakMagnitude(samples.data(), count), 0.75f) << count << " " << at;
            }
    EXPECT_EQ(peakMagnitude(nullptr, 0), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Twenty values make one sixteen-value step and four left over; 0 and 5 fall in the step, 16
    // and 19 in the remainder.
    for (int at : { 0, 5, 16, 19 })
    {
        std::vector<float> samples(20, -0.125f);
        samples[static_cast<std::size_t>(at)] = nan;
        EXPECT_EQ(peakMagnitude(samples.data(), 20), 0.125f) << at;
        samples[static_cast<std::size_t>(at)] = -infinity;
        EXPECT_EQ(peakMagnitude(samples.data(), 20), infinity) << at;
    }
}

TEST(AddScaled, RoundsTheProductThenTheSumAtEveryLength)
{
    // s x g = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11, which d cancels: 0.
    // A fused multiply-add would keep the 2^-24.
    const float s = 1.0f + 0x1p-12f, g = 1.0f + 0x1p-12f, d = -(1.0f + 0x1p-11f);
    for (int count : { 1, 7, 8, 9, 15, 16, 17, 33, 100 })
    {
        std::vector<float> destination(static_cast<std::size_t>(count) + 1, d), source(static_cast<std::size_t>(count), s);
        addScaled(destination.data(), source.data(), g, count);
        for (int i = 0; i < count; ++i) ASSERT_EQ(destination[static_cast<std::size_t>(i)], 0.0f) << count << " " << i;
        EXPECT_EQ(destination.back(), d) << count; // nothing past the end
    }
    // Ordinary values: the plain loop's sums, bit for bit.
    std::vector<float> destination(37), source(37), expected(37);
    for (std::size_t i = 0; i < destination.size(); ++i)
    {
        destination[i] = 0.3f * std::sin(0.7f * static_cast<float>(i));
        source[i] = 0.9f * std::cos(1.3f * static_cast<float>(i));
        // The volatile forces the product to be rounded to float before the addition, so the
        // compiler cannot fuse the two in the reference loop.
        volatile float product = source[i] * 0.37f;
        expected[i] = destination[i] + product;
    }
    addScaled(destination.data(), source.data(), 0.37f, 37);
    for (std::size_t i = 0; i < destination.size(); ++i) EXPECT_EQ(destination[i], expected[i]) << i;
}

} // namespace
} // namespace vorn::fx
