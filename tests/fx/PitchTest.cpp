#include "Impulses.h"

#include "fx/Pitch.h"

namespace vorn::fx::test {
namespace {

using Peaks = std::vector<std::pair<int, double>>;

TEST(PitchShift, UnisonDelaysByHalfTheWindow)
{
    struct Case { double windowMs; int lag; };
    const Case cases[] = {
        { 100, 2400 }, // 4800-sample window
        { 0.2, 8 },    // 9.6 samples, raised to 16
        { 0, 8 },
        { -30, 8 },
    };
    for (const Case& c : cases)
    {
        auto shifter = makeEffect("pitchshift", { { "semitones", 0 }, { "cents", 0 }, { "window", c.windowMs }, { "mix", 1 } });
        Stereo audio = impulse(5000, 1.0, -1.0);
        run(*shifter, audio);
        EXPECT_EQ(peaks(audio.left), (Peaks { { c.lag, 1.0 } })) << c.windowMs << " ms";
        EXPECT_EQ(peaks(audio.right), (Peaks { { c.lag, -1.0 } })) << c.windowMs << " ms";
    }
}

TEST(PitchShift, MixBlendsTheDelayedAndDrySignals)
{
    auto shifter = makeEffect("pitchshift", { { "window", 1 }, { "mix", 0.25 } });
    Stereo audio = impulse(100);
    run(*shifter, audio);
    EXPECT_EQ(peaks(audio.left), (Peaks { { 0, 0.75 }, { 24, 0.25 } }));
}

TEST(PitchShift, OctavesAndCentsMoveASine)
{
    // Energy moves from 400 Hz to the shifted frequency; the crossfades only
    // add a little spread.
    struct Case { double semitones, cents, frequency; };
    const Case cases[] = { { 12, 0, 800 }, { -12, 0, 200 }, { 7, 0, 400 * 1.4983070768766815 }, { 0, -1200, 200 }, { 11, 100, 800 } };
    for (const Case& c : cases)
    {
        auto shifter = makeEffect("pitchshift", { { "semitones", c.semitones }, { "cents", c.cents }, { "window", 40 }, { "mix", 1 } });
        Stereo audio = sine(400, 0.5, 48000);
        run(*shifter, audio);
        const double shifted = toneLevel(audio.left, c.frequency, 4800);
        EXPECT_GT(shifted, 0.3) << c.semitones << " st " << c.cents << " ct";
        EXPECT_LT(toneLevel(audio.left, 400, 4800), 0.1 * shifted) << c.semitones << " st " << c.cents << " ct";
    }
}

TEST(PitchCorrect, ScaleMasks)
{
    struct Case { double scale; std::uint32_t mask; };
    const Case cases[] = {
        { 0, 0xfff }, { 1, 0xab5 }, { 0.5, 0xab5 }, { 1.49, 0xab5 }, { 2, 0x5ad }, { 3, 0x9ad }, { 4, 0x6ad },
        { 5, 0x6b5 }, { 6, 0x295 }, { 7, 0x4a9 }, { 8, 0x4e9 }, { 8.6, 0xfff }, { 9, 0xfff }, { -1, 0xfff }, { -0.4, 0xfff }, { 1e300, 0xfff },
    };
    for (const Case& c : cases) EXPECT_EQ(PitchCorrect::scaleMask(c.scale), c.mask) << c.scale;
}

TEST(PitchCorrect, SnapsToTheNearestAllowedNote)
{
    struct Case { double note, key; std::uint32_t mask; double target; };
    const Case cases[] = {
        { 69.2, 9, 0xab5, 69 },   // A major, near A
        { 69.5, 0, 0xfff, 69 },   // halfway: the lower note
        { 61, 0, 0xab5, 60 },     // C# in C major: C and D tie, C wins
        { 61.2, 0, 0xab5, 62 },
        { 62, 0, 0x4a9, 63 },     // D in C minor pentatonic: E flat is nearer than C
        { 62, 12, 0x4a9, 63 },    // keys an octave apart are the same
        { 62, 12.4, 0x4a9, 63 },  // the key is rounded
        { 66, 2, 0x001, 62 },     // only the key note allowed: nearest D
        { 68, 2, 0x001, 62 },     // D and the next D (74) tie at 6: the lower
        { 50.3, 0, 0x000, 50 },   // nothing allowed: the nearest semitone
    };
    for (const Case& c : cases) EXPECT_EQ(PitchCorrect::snap(c.note, c.key, c.mask), c.target) << c.note << " in key " << c.key;
}

TEST(PitchCorrect, FirstAnalysisMeasuresASlightlySharpA)
{
    // 445 Hz is 0.196 semitones above A4; the first analysis runs once 726
    // decimated samples (1452 frames) are in.
    auto corrector = create("pitchcorrect", rate);
    corrector->setParams(params("pitchcorrect", { { "key", 9 }, { "scale", 1 }, { "speed", 0 }, { "amount", 1 }, { "mix", 1 } }), 120);
    auto& pc = dynamic_cast<PitchCorrect&>(*corrector);
    Stereo audio = sine(445, 0.5, 48000);
    pc.process(audio.left.data(), audio.right.data(), 1451, nullptr, nullptr);
    EXPECT_EQ(pc.currentCorrection(), 0.0);
    pc.process(audio.left.data() + 1451, audio.right.data() + 1451, 1, nullptr, nullptr);
    const double expected = -12.0 * std::log2(445.0 / 440.0);
    EXPECT_NEAR(pc.currentCorrection(), expected, 0.01);
    pc.process(audio.left.data() + 1452, audio.right.data() + 1452, 48000 - 1452, nullptr, nullptr);
    EXPECT_NEAR(pc.currentCorrection(), expected, 0.01);

    // The output is A4 itself: more energy at 440 Hz than at 445 Hz.
    EXPECT_GT(toneLevel(audio.left, 440, 4800), 3 * toneLevel(audio.left, 445, 4800));
}

TEST(PitchCorrect, FollowsTheInputFromNoteToNote)
{
    // A major: A (69) and B (71) are allowed, B flat (70) is not.
    struct Step { double frequency, correction; };
    const Step steps[] = {
        { 445, -12 * std::log2(445.0 / 440) },           // 69.20 -> 69
        { 460, -12 * std::log2(460.0 / 440) },           // 69.77 -> 69
        { 480, 71 - (69 + 12 * std::log2(480.0 / 440)) }, // 70.51 -> 71
        { 300, 62 - (69 + 12 * std::log2(300.0 / 440)) }, // 62.37 -> 62 (D)
        { 445, -12 * std::log2(445.0 / 440) },
    };
    auto corrector = makeEffect("pitchcorrect", { { "key", 9 }, { "scale", 1 }, { "speed", 0 }, { "amount", 1 }, { "mix", 1 } });
    auto& pc = dynamic_cast<PitchCorrect&>(*corrector);
    double phase = 0;
    for (const Step& step : steps)
    {
        Stereo audio = constant(0, 0, 12000);
        for (int i = 0; i < audio.frames(); ++i)
        {
            audio.left[i] = audio.right[i] = float(0.5 * std::sin(6.283185307179586 * phase));
            phase += step.frequency / rate;
        }
        run(pc, audio);
        EXPECT_NEAR(pc.currentCorrection(), step.correction, 0.02) << step.frequency << " Hz";
    }
}

// The correction of one analysis, computed plainly from the decimated signal
// (48 kHz: lags 24 .. 342, frames of 384 samples).
double referenceCorrection(const std::vector<double>& decimated, double key, std::uint32_t mask)
{
    const int maxLag = 342, minLag = 24, length = 384;
    const double* x = decimated.data() + decimated.size() - (maxLag + length);
    double power = 0;
    for (int i = 0; i < length; ++i) power += x[i] * x[i];
    if (power / length < 0.000001) return 0;
    std::vector<double> d(maxLag + 2, 0.0), squared(maxLag + 2, 0.0);
    double running = 0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        double sum = 0;
        for (int i = 0; i < length; ++i) sum += (x[i] - x[i + lag]) * (x[i] - x[i + lag]);
        running += sum;
        squared[lag] = sum;
        d[lag] = running > 0 ? lag * sum / running : 1;
    }
    int lag = minLag;
    while (lag < maxLag && d[lag] >= 0.15) ++lag;
    if (lag == maxLag) return 0;
    while (lag + 1 < maxLag && d[lag + 1] < d[lag]) ++lag;
    // The period between lags: the vertex of a parabola through the squared differences.
    const double den = squared[lag - 1] - 2 * squared[lag] + squared[lag + 1];
    const double offset = std::fabs(den) > 1e-12 ? (squared[lag - 1] - squared[lag + 1]) * 0.5 / den : 0;
    const double note = 12 * std::log2(24000 / (lag + offset) / 440) + 69;
    return PitchCorrect::snap(note, key, mask) - note;
}

TEST(PitchCorrect, EveryAnalysisOfAGlideMatchesAPlainCalculation)
{
    // A glide from 150 to 900 Hz with a short gap of silence: every analysis
    // sees a different frame, and one sees silence.
    auto corrector = makeEffect("pitchcorrect", { { "key", 2 }, { "scale", 7 }, { "speed", 0 }, { "amount", 1 }, { "mix", 1 } });
    auto& pc = dynamic_cast<PitchCorrect&>(*corrector);
    const int frames = 48000;
    Stereo audio = constant(0, 0, frames);
    double phase = 0;
    for (int i = 0; i < frames; ++i)
    {
        phase += (150.0 + 750.0 * i / frames) / rate;
        const bool gap = i >= 20200 && i < 21040; // one silent analysis, at frame 21675
        audio.left[i] = gap ? 0.0f : float(0.5 * std::sin(6.283185307179586 * phase));
        audio.right[i] = gap ? 0.0f : float(0.3 * std::sin(6.283185307179586 * phase + 0.1));
    }
    std::vector<double> decimated;
    // The first analysis ends frame 1451, the next ones every 256 frames.
    for (int pos = 0, next = 1452; next <= frames; pos = next, next += 256)
    {
        for (int i = pos; i < next; i += 2)
            decimated.push_back(((double(audio.left[i]) + audio.right[i]) / 2 + (double(audio.left[i + 1]) + audio.right[i + 1]) / 2) * 0.5);
        pc.process(audio.left.data() + pos, audio.right.data() + pos, next - pos, nullptr, nullptr);
        ASSERT_NEAR(pc.currentCorrection(), referenceCorrection(decimated, 2, 0x4a9), 1e-9) << "analysis at frame " << next - 1;
    }
}

TEST(PitchCorrect, SilenceOrNoPitchClearsTheCorrection)
{
    const Stereo tone = sine(445, 0.5, 9600);
    for (const Stereo& after : { constant(0, 0, 1024), noise(0.5, 1024) })
    {
        auto corrector = makeEffect("pitchcorrect", { { "key", 9 }, { "scale", 1 }, { "speed", 0 }, { "amount", 1 }, { "mix", 1 } });
        auto& pc = dynamic_cast<PitchCorrect&>(*corrector);
        Stereo audio = tone;
        run(pc, audio);
        EXPECT_LT(pc.currentCorrection(), -0.1);
        // The analysis frame covers the last 1452 frames.
        Stereo rest = constant(0, 0, 2048);
        std::copy(after.left.begin(), after.left.end(), rest.left.begin() + 1024);
        std::copy(after.right.begin(), after.right.end(), rest.right.begin() + 1024);
        run(pc, rest);
        EXPECT_EQ(pc.currentCorrection(), 0.0);
    }
}

TEST(PitchCorrect, ZeroAmountIsTheInputDelayedByHalfTheWindow)
{
    auto corrector = makeEffect("pitchcorrect", { { "key", 9 }, { "scale", 1 }, { "speed", 0 }, { "amount", 0 }, { "mix", 0.5 } });
    const Stereo in = sine(445, 0.5, 9600);
    Stereo audio = in;
    run(*corrector, audio);
    for (int i = 960; i < in.frames(); ++i) ASSERT_NEAR(audio.left[i], 0.5 * in.left[i - 960] + 0.5 * in.left[i], 1e-6) << i;
}

TEST(PitchCorrect, SpeedGlidesTowardsTheCorrection)
{
    // With a 10 s glide the shift covers only a tenth of the way within the
    // first second, so the output stays near 445 Hz; with speed 0 it jumps.
    auto slow = makeEffect("pitchcorrect", { { "key", 9 }, { "scale", 1 }, { "speed", 10000 }, { "amount", 1 }, { "mix", 1 } });
    auto fast = makeEffect("pitchcorrect", { { "key", 9 }, { "scale", 1 }, { "speed", 0 }, { "amount", 1 }, { "mix", 1 } });
    Stereo a = sine(445, 0.5, 48000), b = a;
    run(*slow, a);
    run(*fast, b);
    EXPECT_GT(toneLevel(a.left, 445, 4800), toneLevel(a.left, 440, 4800));
    EXPECT_GT(toneLevel(b.left, 440, 4800), toneLevel(b.left, 445, 4800));
}

TEST(PitchFamily, MeaninglessValuesAndRatesAreSurvived)
{
    struct Case { const char* name; Settings settings; double sampleRate; };
    const Case cases[] = {
        { "pitchshift", { { "semitones", 1e300 }, { "cents", 1e300 }, { "window", 1e300 }, { "mix", 1 } }, rate },
        { "pitchshift", { { "semitones", -1e300 }, { "window", -1e300 }, { "mix", 1 } }, rate },
        { "pitchshift", { { "semitones", 5 }, { "window", 5000 }, { "mix", 1 } }, rate }, // window beyond the buffer wraps
        { "pitchcorrect", { { "key", 1e300 }, { "scale", -1e300 }, { "speed", -1 }, { "amount", 1e300 }, { "mix", 1 } }, rate },
        { "pitchcorrect", { { "key", -1e300 }, { "scale", 3 }, { "speed", 1e-300 }, { "amount", -1e300 }, { "mix", 1 } }, rate },
        { "pitchcorrect", { { "key", 0 }, { "scale", 1 }, { "amount", 1 }, { "mix", 1 } }, 8000 },
        { "pitchcorrect", { { "key", 0 }, { "scale", 1 }, { "amount", 1 }, { "mix", 1 } }, 384000 },
        { "pitchcorrect", { { "key", 0 }, { "scale", 1 }, { "amount", 1 }, { "mix", 1 } }, 100 }, // no lag range at all
        { "pitchshift", { { "semitones", 3 }, { "mix", 1 } }, 1 },
    };
    for (const Case& c : cases)
    {
        auto effect = makeEffect(c.name, c.settings, c.sampleRate);
        Stereo audio = sine(220, 0.5, 20000, c.sampleRate);
        run(*effect, audio);

        EXPECT_TRUE(audio.allFinite()) << c.name << " at " << c.sampleRate;
    }
}

} // namespace
} // namespace vorn::fx::test
