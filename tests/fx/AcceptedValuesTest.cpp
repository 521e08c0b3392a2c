// Values the readers accept, tried as an adversarial tester would, through
// the real binary: every row is one "fxtest" or "mixtest" run and checks
// what the effect or the mix promises for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "EffectHarness.h"
#include "HostProcess.h"
#include "SampleFiles.h"
#include "TempDir.h"

namespace vorn::fx::test {
namespace {

using vorn::test::HostRun;
using vorn::test::jsonString;

// What a row's check sees: the run, and the planar input and output.
struct Outcome
{
    const HostRun& run;
    const Stereo& input;
    Stereo output; // empty when no output file was written
};

struct Row
{
    const char* promise;
    // The request: built from the input, key/asset and output paths.
    std::function<std::string(const std::string& input, const std::string& output)> request;
    Stereo input;
    std::function<void(const Outcome&)> check;
};

std::vector<float> planar(const Stereo& s)
{
    std::vector<float> samples = s.left;
    samples.insert(samples.end(), s.right.begin(), s.right.end());
    return samples;
}

Stereo fromPlanar(const std::vector<float>& samples)
{
    const auto half = static_cast<std::ptrdiff_t>(samples.size() / 2);
    return { std::vector<float>(samples.begin(), samples.begin() + half), std::vector<float>(samples.begin() + half, samples.end()) };
}

// An "fxtest" request over the input file.
std::function<std::string(const std::string&, const std::string&)> fxtest(const std::string& type, const std::string& params, int sampleRate = 48000)
{
    return [=](const std::string& input, const std::string& output) {
        const auto frames = std::filesystem::file_size(input) / 8;
        return "{\"action\": \"fxtest\", \"type\": \"" + type + "\", \"sampleRate\": " + std::to_string(sampleRate) + ", \"tempo\": 120, \"frames\": "
            + std::to_string(frames) + ", \"block\": 512, \"params\": " + params + ", \"inputPath\": " + jsonString(input)
            + ", \"outputPath\": " + jsonString(output) + "}";
    };
}

// A "mixtest" request whose asset 1 is the input file (two channels); the
// tracks may use it. Renders as many frames as the input has.
std::function<std::string(const std::string&, const std::string&)> mixtest(const std::string& tracks, const std::string& extra = "")
{
    return [=](const std::string& input, const std::string& output) {
        const auto frames = std::to_string(std::filesystem::file_size(input) / 8);
        return "{\"action\": \"mixtest\", \"sampleRate\": 48000, \"assets\": [{\"id\": 1, \"channels\": 2, \"frames\": " + frames
            + ", \"path\": " + jsonString(input) + "}], \"mix\": {\"sampleRate\": 48000, \"tempo\": 120, \"timeSig\": {\"num\": 4, \"den\": 4}, \"length\": "
            + frames + ", \"tracks\": " + tracks + "}, \"frames\": " + frames + ", \"block\": 512" + extra + ", \"outputPath\": " + jsonString(output) + "}";
    };
}

// One track playing the whole input asset at `gain`, with extra members.
std::string inputTrack(const Stereo& input, const std::string& extra, double gain = 1)
{
    return "{\"clips\": [{\"asset\": 1, \"start\": 0, \"offset\": 0, \"length\": " + std::to_string(input.frames())
        + ", \"fadeIn\": 0, \"fadeOut\": 0, \"gain\": 1}], \"gain\": " + std::to_string(gain) + ", \"pan\": 0, " + extra + "}";
}

void succeeded(const Outcome& o)
{
    ASSERT_EQ(o.run.exitStatus, 0) << o.run.out << o.run.err;
    ASSERT_EQ(o.output.frames(), o.input.frames());
    ASSERT_TRUE(o.output.allFinite());
}

void failsWith(const Outcome& o, const std::string& message)
{
    EXPECT_EQ(o.run.exitStatus, 1) << o.run.out;
    EXPECT_EQ(o.run.result()["error"].toString().toStdString(), message);
    EXPECT_EQ(o.output.frames(), 0) << "an output file was written";
}

double peakFrom(const Stereo& s, int from = 0) { return std::max(peakOf(s.left, from), peakOf(s.right, from)); }

// Never louder than the input, frame by frame.
void neverLouder(const Outcome& o)
{
    succeeded(o);
    for (int i = 0; i < o.input.frames(); ++i)
    {
        ASSERT_LE(std::fabs(o.output.left[i]), std::fabs(o.input.left[i])) << "frame " << i;
        ASSERT_LE(std::fabs(o.output.right[i]), std::fabs(o.input.right[i])) << "frame " << i;
    }
}

// Exactly the input.
void unchanged(const Outcome& o)
{
    succeeded(o);
    EXPECT_TRUE(o.output.left == o.input.left && o.output.right == o.input.right);
}

// A loop fed with a constant settles: the last two quarter seconds peak
// alike (a loop that runs away keeps growing), and within `bound`.
std::function<void(const Outcome&)> settles(double bound)
{
    return [bound](const Outcome& o) {
        succeeded(o);
        const int quarter = 12000, end = o.output.frames();
        Stereo last = o.output, before = o.output;
        for (std::vector<float>* v : { &last.left, &last.right }) v->erase(v->begin(), v->end() - quarter);
        for (std::vector<float>* v : { &before.left, &before.right }) v->assign(v->end() - 2 * quarter, v->end() - quarter);
        EXPECT_NEAR(peakFrom(last), peakFrom(before), 1e-3 * peakFrom(before)) << "still growing after " << end << " frames";
        EXPECT_LE(peakFrom(o.output), bound);
    };
}

std::function<void(const Outcome&)> peakAtMost(double bound)
{
    return [bound](const Outcome& o) {
        succeeded(o);
        EXPECT_LE(peakFrom(o.output), bound);
    };
}

// Power of one frequency in the second half of the left channel (Goertzel).
double powerAt(const Stereo& s, double frequency, double sampleRate)
{
    const double k = 2.0 * std::cos(6.283185307179586 * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = s.frames() / 2; i < s.frames(); ++i)
    {
        const double s0 = s.left[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The output's pitch is `expected` Hz rather than its neighbour `wrong` Hz.
std::function<void(const Outcome&)> pitchIs(double expected, double wrong)
{
    return [=](const Outcome& o) {
        succeeded(o);
        EXPECT_GT(powerAt(o.output, expected, 8000), 20.0 * powerAt(o.output, wrong, 8000));
    };
}

Stereo constantSignal(double value, int frames) { return constant(value, value, frames); }

// +value and -value in turns of `period` frames: what a negative feedback
// around a delay of that period adds up.
Stereo alternating(double value, int period, int frames)
{
    Stereo s = constantSignal(value, frames);
    for (int i = 0; i < frames; ++i)
        if ((i / period) % 2 == 1) s.left[i] = s.right[i] = float(-value);
    return s;
}

TEST(AcceptedValues, EffectsAndMixesStayBoundedAndHonest)
{
    const double huge = 3.0e38;
    const Stereo quietNoise = noise(0.01, 48000, 2);  // -40 dBFS
    const Stereo loudNoise = noise(1.0, 48000 * 10, 3);
    const Stereo noise8k = noise(1.0, 8000 * 10, 4);
    Stereo nanInput = noise(0.5, 1000, 5);
    nanInput.right[700] = std::numeric_limits<float>::quiet_NaN();
    const Stereo hot = constantSignal(huge, 1000);

    const Row rows[] = {
        // 1. An expander only attenuates; ratios below 1 act as 1:1.
        { "expander ratio 0 is 1:1", fxtest("expander", R"({"threshold": -20, "ratio": 0, "range": 60})"), quietNoise, unchanged },
        { "expander ratio -1 is 1:1", fxtest("expander", R"({"threshold": -20, "ratio": -1, "range": 60})"), quietNoise, unchanged },
        { "expander ratio -2 is 1:1", fxtest("expander", R"({"threshold": -20, "ratio": -2, "range": 60})"), quietNoise, unchanged },
        { "expander ratio 0.5 is 1:1", fxtest("expander", R"({"threshold": -20, "ratio": 0.5, "range": 60})"), quietNoise, unchanged },
        { "expander at extremes never boosts",
          fxtest("expander", R"({"threshold": 1e300, "ratio": -1e300, "range": -1e300, "attack": -5, "release": 1e300})"), quietNoise, neverLouder },
        // 2. A compressor ratio below 1 is 1:1; mix 0 is exactly the dry signal.
        { "compressor ratio 0.001, mix 0 is dry",
          fxtest("compressor", R"({"threshold": -20, "ratio": 0.001, "mix": 0, "keyHigh": 20000})"), constantSignal(1.0, 48000), unchanged },
        { "compressor ratio 0.001, mix 1 never boosts",
          fxtest("compressor", R"({"threshold": -20, "ratio": 0.001, "mix": 1, "keyHigh": 20000})"), constantSignal(1.0, 48000), neverLouder },
        { "compressor with a huge makeup, mix 0 is dry",
          fxtest("compressor", R"({"threshold": -20, "ratio": 4, "makeup": 1e300, "mix": 0, "keyHigh": 20000})"), constantSignal(1.0, 48000),
          unchanged },
        { "compressor 1:1 with a huge knee is unchanged",
          fxtest("compressor", R"({"threshold": -20, "ratio": 1, "knee": 1e300, "mix": 1, "keyHigh": 20000})"), constantSignal(1.0, 48000),
          unchanged },
        { "compressor ratio 0.001 in a mix: dry output and a real spectrum",
          mixtest("[" + inputTrack(constantSignal(1.0, 48000),
                                   R"("audible": true, "chain": [{"fx": "compressor", "slot": "c", "params": {"threshold": -20, "ratio": 0.001, "mix": 0, "keyHigh": 20000}}])")
                  + "]",
                  R"(, "scope": -1)"),
          constantSignal(1.0, 48000),
          [](const Outcome& o) {
              unchanged(o);
              const juce::var spectrum = o.run.result()["spectrum"];
              ASSERT_EQ(spectrum.size(), 96);
              EXPECT_GT(static_cast<double>(spectrum[0]), -20.0); // the constant's leak into the lowest band
          } },
        // 3. The filter stays stable while its LFO sweeps it up to the top of
        // the range: full-scale noise peaks near the resonance's gain (Q 20 for
        // the low- and high-pass, 1 for the band-pass), never far above it.
        { "filter low-pass swept at 8 kHz", fxtest("filter", R"({"type": 0, "cutoff": 1000, "resonance": 20, "lfoRate": 20, "lfoDepth": 8})", 8000),
          noise8k, peakAtMost(40.0) },
        { "filter high-pass swept at 8 kHz", fxtest("filter", R"({"type": 1, "cutoff": 1000, "resonance": 20, "lfoRate": 20, "lfoDepth": 8})", 8000),
          noise8k, peakAtMost(40.0) },
        { "filter band-pass swept at 8 kHz", fxtest("filter", R"({"type": 2, "cutoff": 1000, "resonance": 20, "lfoRate": 20, "lfoDepth": 8})", 8000),
          noise8k, peakAtMost(2.0) },
        // 4. Feedback is held strictly below 1: a constant fed for 10 s settles
        // (at 0.99 the loop sums to at most 100 times the input).
        { "phaser feedback 1 settles", fxtest("phaser", R"({"rate": 0, "depth": 0.8, "feedback": 1, "mix": 1})"), constantSignal(0.5, 480000),
          settles(50.0) },
        { "delay feedback 1 settles", fxtest("delay", R"({"time": 10, "feedback": 1, "mix": 1, "tone": 20000})"), constantSignal(0.5, 480000),
          settles(50.0) },
        { "delay feedback -1 settles", fxtest("delay", R"({"time": 10, "feedback": -1, "mix": 1, "tone": 20000})"),
          alternating(0.5, 480, 480000), settles(50.0) },
        // 5. Wave folding lands within -1 .. 1 however hard it is driven.
        { "distortion folding at 25 dB", fxtest("distortion", R"({"drive": 25, "type": 2, "tone": 20000, "mix": 1})"), loudNoise, peakAtMost(1.0) },
        { "distortion folding at 30 dB", fxtest("distortion", R"({"drive": 30, "type": 2, "tone": 20000, "mix": 1})"), loudNoise, peakAtMost(1.0) },
        { "distortion folding at 60 dB", fxtest("distortion", R"({"drive": 60, "type": 2, "tone": 20000, "mix": 1})"), loudNoise, peakAtMost(1.0) },
        // 6. Ranges are attenuations: a negative one never boosts.
        { "gate range -80 never boosts", fxtest("gate", R"({"threshold": 0, "range": -80})"), quietNoise, neverLouder },
        { "expander range -80 never boosts", fxtest("expander", R"({"threshold": -20, "ratio": 4, "range": -80})"), quietNoise, neverLouder },
        { "de-esser range -80 leaves the signal alone", fxtest("deesser", R"({"frequency": 3000, "threshold": -80, "range": -80})"), loudNoise,
          [](const Outcome& o) {
              succeeded(o);
              expectClose(o.output, o.input, 1e-6);
          } },
        // 7. Pitch detection between whole lags: the right semitone at 8 kHz.
        { "pitchcorrect at 8 kHz: 797.7 Hz goes to G5", fxtest("pitchcorrect", R"({"scale": 0, "amount": 1, "mix": 1})", 8000),
          sine(797.7, 0.5, 16000, 8000), pitchIs(783.99, 830.61) },
        { "pitchcorrect at 8 kHz: A4 + 45 cents goes to A4", fxtest("pitchcorrect", R"({"scale": 0, "amount": 1, "mix": 1})", 8000),
          sine(451.6, 0.5, 16000, 8000), pitchIs(440.0, 466.16) },
        // 8. A muted track's key feed still works: it opens the gate keyed from it.
        { "muted key track opens a keyed gate",
          mixtest("[" + inputTrack(constantSignal(0.5, 24000), R"("audible": false, "key": true)") + ","
                  + inputTrack(constantSignal(0.5, 24000),
                               R"("audible": true, "chain": [{"fx": "gate", "slot": "g", "params": {"threshold": -20, "range": 80, "hold": 10, "release": 10}, "key": 0}])")
                  + "]"),
          constantSignal(0.5, 24000),
          [](const Outcome& o) {
              succeeded(o);
              EXPECT_NEAR(o.output.left.back(), 0.5f, 1e-3);
          } },
        // 9. A nonfinite sample fails the job with a clear message and no file.
        { "fxtest input with NaN", fxtest("utility", R"({"width": 1})"), nanInput,
          [](const Outcome& o) { failsWith(o, "Input contains a nonfinite sample"); } },
        { "fxtest output beyond the float range", fxtest("utility", R"({"width": 1, "gain": 1000})"), quietNoise,
          [](const Outcome& o) { failsWith(o, "Effect produced a nonfinite sample"); } },
        { "mixtest output beyond the float range", mixtest("[" + inputTrack(hot, R"("audible": true)", 16) + "]"), hot,
          [](const Outcome& o) { failsWith(o, "Mix produced a nonfinite sample"); } },
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.promise);
        vorn::test::TempDir dir;
        const std::string input = (dir / "in.raw").string(), output = (dir / "out.raw").string();
        vorn::test::writeFloats(input, planar(row.input));
        const HostRun run = vorn::test::runHost(dir.path(), row.request(input, output));
        Stereo written;
        if (std::filesystem::exists(output)) written = fromPlanar(vorn::test::readFloats(output));
        row.check({ run, row.input, written });
    }
}

} // namespace
} // namespace vorn::fx::test
