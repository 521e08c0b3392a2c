/*
 * Checks the equaliser, graphic equaliser, filter and autowah effects against references built
 * from single filter sections. Most tests run noise through an effect in place and compare it with
 * an untouched copy that went through `filtered` once per expected stage, so both the settings and
 * the order of the stages are tested. The others measure the level of a long sine near its end,
 * once the filters have settled.
 */
#include "EffectHarness.h"

#include "fx/Decibels.h"
#include "fx/StateVariableFilter.h"

namespace vorn::fx::test {
namespace {

// Steady-state amplitude of the left channel over the last 4800 frames.
double steadyAmplitude(const Stereo& s) { return peakOf(s.left, s.frames() - 4800); }

// With nothing set, a low cut of 0 lies below its edge and stays off, while a high cut of 0 lies
// below 19999 and is therefore on. The expected low pass sits at 10 Hz, not at 0.
TEST(Eq, AllZeroIsATenHertzLowPass)
{
    auto eq = makeEffect("eq", {});
    const Stereo in = noise(0.5, 4800);
    Stereo audio = in;
    run(*eq, audio);
    expectClose(audio, filtered(in, LowPass, 10, 0.7071, 0), 1e-7);
}

TEST(Eq, CutsSwitchOnAtTheirEdges)
{
    struct Case { double lowCut, highCut; bool passThrough; };
    // The low cut works only above 20.5 and the high cut only below 19999, so the edge values
    // themselves pass the signal through. The last two cases each step over one edge by 0.1 and
    // turn on one filter.
    const Case cases[] = { { 20.5, 19999, true }, { 0, 30000, true }, { 20.6, 19999, false }, { 20.5, 19998.9, false } };
    for (const Case& c : cases)
    {
        auto eq = makeEffect("eq", { { "lowCut", c.lowCut }, { "highCut", c.highCut } });
        const Stereo in = noise(0.5, 4800);
        Stereo audio = in;
        run(*eq, audio);
        if (c.passThrough)
        {
            // A tolerance of 0 asks for the input back exactly, so the stages left at zero gain
            // may not add even a rounding error.
            expectClose(audio, in, 0.0);
            continue;
        }
        // Just one cut is on in these cases, so the low cut's value is enough to tell which
        // reference applies.
        const Stereo expected = c.lowCut > 20.5 ? filtered(in, HighPass, c.lowCut, 0.7071, 0) : filtered(in, LowPass, c.highCut, 0.7071, 0);
        expectClose(audio, expected, 1e-7);
    }
}

TEST(Eq, RunsAllSixStagesInOrder)
{
    auto eq = makeEffect("eq", { { "lowCut", 40 }, { "lowGain", 3 }, { "lowFreq", 120 }, { "mid1Gain", -4 }, { "mid1Freq", 500 }, { "mid1Q", 2 },
                                 { "mid2Gain", 5 }, { "mid2Freq", 3000 }, { "mid2Q", 0.5 }, { "highGain", -2 }, { "highFreq", 8000 }, { "highCut", 15000 } });
    const Stereo in = noise(0.3, 4800);
    Stereo audio = in;
    run(*eq, audio);
    // Each reference stage stores its result as float samples before the next one reads them. That
    // rounding adds up over six stages, hence 1e-6 here against 1e-7 for a single stage.
    Stereo expected = filtered(in, HighPass, 40, 0.7071, 0);
    expected = filtered(expected, LowShelf, 120, 0.7071, 3);
    expected = filtered(expected, Peak, 500, 2, -4);
    expected = filtered(expected, Peak, 3000, 0.5, 5);
    expected = filtered(expected, HighShelf, 8000, 0.7071, -2);
    expected = filtered(expected, LowPass, 15000, 0.7071, 0);
    expectClose(audio, expected, 1e-6);
}

TEST(GraphicEq, OneBandBoostsOnlyItsCentre)
{
    auto geq = makeEffect("graphiceq", { { "g1k", 6 } });
    Stereo at1k = sine(1000, 0.25, 48000);
    run(*geq, at1k);
    // 6 dB is a factor of about 1.995, so the sine should settle near 0.499.
    EXPECT_NEAR(steadyAmplitude(at1k), 0.25 * dbToGain(6), 2e-3);

    const Stereo in = noise(0.3, 4800);
    Stereo audio = in;
    // The first instance still holds the sine in its filter state, so the noise needs a new one.
    auto again = makeEffect("graphiceq", { { "g1k", 6 } });
    run(*again, audio);
    expectClose(audio, filtered(in, Peak, 1000, 1.41, 6), 1e-7);
}

TEST(GraphicEq, BandsInAscendingOrderThenOutputGain)
{
    auto geq = makeEffect("graphiceq", { { "g31", 3 }, { "g250", -6 }, { "g16k", 4 }, { "output", -3 } });
    const Stereo in = noise(0.3, 4800);
    Stereo audio = in;
    run(*geq, audio);
    // The innermost call runs first: 31 Hz, then 250 Hz, then 16 kHz. Bands that are not set must
    // leave the signal as it is, since the reference has no stage for them.
    Stereo expected = filtered(filtered(filtered(in, Peak, 31, 1.41, 3), Peak, 250, 1.41, -6), Peak, 16000, 1.41, 4);
    for (int i = 0; i < in.frames(); ++i)
    {
        expected.left[i] = float(expected.left[i] * dbToGain(-3));
        expected.right[i] = float(expected.right[i] * dbToGain(-3));
    }
    expectClose(audio, expected, 1e-6);
}

TEST(Filter, TypeIndexIsTruncatedAndOutOfRangeIsLowPass)
{
    struct Case { double type; int expected; };
    // 2.9 truncates to 2, the band pass. 1e300 does not fit an int, and converting such a double
    // is undefined in C++, so the range has to be checked before the conversion.
    const Case cases[] = { { 0, LowPass }, { 1, HighPass }, { 2.9, BandPass }, { 3, Notch }, { 7, LowPass }, { -1, LowPass }, { 1e300, LowPass } };
    for (const Case& c : cases)
    {
        auto filter = makeEffect("filter", { { "type", c.type }, { "cutoff", 800 }, { "resonance", 3 } });
        const Stereo in = noise(0.3, 4800);
        Stereo audio = in;
        run(*filter, audio);
        expectClose(audio, filtered(in, c.expected, 800, 3, 0), 1e-7);
    }
}

TEST(Filter, LfoMovesTheCutoffEvery32Frames)
{
    auto filter = makeEffect("filter", { { "type", 0 }, { "cutoff", 1000 }, { "resonance", 0.7071 }, { "lfoRate", 1 }, { "lfoDepth", 1 } });
    const Stereo in = noise(0.3, 24000);
    Stereo audio = in;
    // Blocks of 100 frames are no multiple of 32, so the effect has to count the frames between
    // cutoff updates across block borders.
    run(*filter, audio, nullptr, 100);

    Stereo expected = in;
    StateVariableFilter l, r;
    for (int i = 0; i < in.frames(); ++i)
    {
        if (i % 32 == 0)
        {
            // At depth 1 the LFO moves the cutoff by up to one octave. With 1 Hz at 48 kHz, frame
            // 12000 has a sine of 1 and a cutoff of 2000; the 24000 frames cover the half cycle up
            // from 1000 and back.
            const double fc = 1000 * std::pow(2.0, std::sin(6.283185307179586 * i / rate));
            l.design(LowPass, fc, 0.7071, rate);
            r.design(LowPass, fc, 0.7071, rate);
        }
        expected.left[i] = float(l.process(in.left[i]));
        expected.right[i] = float(r.process(in.right[i]));
    }
    expectClose(audio, expected, 1e-6);
}

TEST(Autowah, MixBlendsDoubledBandPassWithDry)
{
    // With no sensitivity the envelope stays at 0 and the centre at "frequency".
    struct Case { double mix; };
    for (const Case& c : { Case { 0 }, Case { 1 }, Case { 0.25 } })
    {
        auto wah = makeEffect("autowah", { { "frequency", 700 }, { "range", 3 }, { "sensitivity", -400 }, { "resonance", 4 }, { "mix", c.mix } });
        const Stereo in = noise(0.3, 4800);
        Stereo audio = in;
        run(*wah, audio);
        const Stereo band = filtered(in, BandPass, 700, 4, 0);
        Stereo expected = in;
        for (int i = 0; i < in.frames(); ++i)
        {
            // A mix of 0.25 gives 0.5 times the band plus 0.75 times the dry signal; 0 leaves the
            // input and 1 gives twice the band alone.
            expected.left[i] = float(2 * c.mix * band.left[i] + (1 - c.mix) * in.left[i]);
            expected.right[i] = float(2 * c.mix * band.right[i] + (1 - c.mix) * in.right[i]);
        }
        expectClose(audio, expected, 1e-6);
    }
}

TEST(Autowah, EnvelopeRaisesTheCentre)
{
    // A loud constant input drives the envelope to 1 at once: centre = 500 * 2^2.
    auto wah = makeEffect("autowah", { { "frequency", 500 }, { "range", 2 }, { "sensitivity", 0 }, { "resonance", 2 }, { "mix", 1 } });
    // The sine lies on the expected centre of 2000 Hz, where the doubled band pass turns amplitude
    // 1 into 2. Only the left channel is measured, which leaves the right one free to drive the
    // detector.
    Stereo loud = sine(2000, 1.0, 48000);
    for (int i = 0; i < loud.frames(); ++i) loud.right[i] = 1.0f; // keeps the detector at full scale
    run(*wah, loud);
    EXPECT_NEAR(steadyAmplitude(loud), 2.0, 0.02);
}

} // namespace
} // namespace vorn::fx::test
