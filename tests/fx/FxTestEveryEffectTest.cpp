// Every effect name through the "fxtest" action of the real binary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EffectHarness.h"
#include "HostProcess.h"
#include "SampleFiles.h"
#include "TempDir.h"

namespace vorn::fx::test {
namespace {

// Kept by hand, so a new effect is covered once its name is added here.
const char* const everyName[] = { "eq", "compressor", "limiter", "gate", "delay", "reverb", "chorus", "flanger", "phaser", "distortion",
                                  "bitcrusher", "filter", "tremolo", "utility", "saturation", "deesser", "multiband", "transient", "autowah",
                                  "ringmod", "vibrato", "exciter", "clipper", "graphiceq", "haas", "tapeecho", "resonator", "pitchshift", "lofi",
                                  "expander", "midside", "trancegate", "pitchcorrect" };

// {"key0": 0.5, "key1": 0.6, ...}: small non-zero values for every key.
std::string smallValues(const std::string& name)
{
    // Key i gets 0.5 + 0.1 * i, so the limiter's gain, ceiling and release become 0.5, 0.6 and
    // 0.7. A name without a key list gives "{}".
    std::string json = "{";
    const std::vector<std::string>* keys = paramKeys(name);
    for (std::size_t i = 0; keys != nullptr && i < keys->size(); ++i)
        json += (i ? ", \"" : "\"") + (*keys)[i] + "\": " + std::to_string(0.5 + 0.1 * double(i));
    return json + "}";
}

TEST(FxTestEveryEffect, ProcessesASineWithFiniteOutput)
{
    const int frames = 4800;
    vorn::test::TempDir dir;
    const std::string input = (dir / "in.raw").string(), output = (dir / "out.raw").string();
    const Stereo tone = sine(440, 0.5, frames);
    // Left channel first, then right, as the action expects. The file is written once and read by
    // every run below.
    std::vector<float> planar = tone.left;
    planar.insert(planar.end(), tone.right.begin(), tone.right.end());
    vorn::test::writeFloats(input, planar);

    for (const char* name : everyName)
        for (const std::string& params : { std::string("{}"), smallValues(name) })
        {
            // Each effect runs twice, first with no parameters and then with a value for each of
            // its keys.
            const std::string request = "{\"action\": \"fxtest\", \"type\": \"" + std::string(name)
                + "\", \"sampleRate\": 48000, \"tempo\": 120, \"frames\": " + std::to_string(frames) + ", \"block\": 256, \"inputPath\": "
                + vorn::test::jsonString(input) + ", \"outputPath\": " + vorn::test::jsonString(output) + ", \"params\": " + params + "}";
            const auto run = vorn::test::runHost(dir.path(), request);
            // Has to stop the test: all runs share one output path, so after a failure the file
            // could still hold the samples of the run before.
            ASSERT_EQ(run.exitStatus, 0) << name << ": " << run.out << run.err;
            const std::vector<float> out = vorn::test::readFloats(output);
            ASSERT_EQ(out.size(), planar.size()) << name;
            bool finite = true;
            // Gathered into one flag, so a faulty effect reports one failure and not one per
            // sample.
            for (float s : out) finite = finite && std::isfinite(s);
            EXPECT_TRUE(finite) << name << " with " << params;
        }
}

} // namespace
} // namespace vorn::fx::test
