// Checks that hold for every effect the factory can create.
#include "EffectHarness.h"

#include <cfenv>
#include <map>

namespace vorn::fx::test {
namespace {

const char* const allNames[] = { "eq", "compressor", "limiter", "gate", "delay", "reverb", "chorus", "flanger", "phaser", "distortion", "bitcrusher",
                                 "filter", "tremolo", "utility", "saturation", "deesser", "multiband", "transient", "autowah", "ringmod", "vibrato",
                                 "exciter", "clipper", "graphiceq", "haas", "tapeecho", "resonator", "pitchshift", "lofi", "expander", "midside",
                                 "trancegate", "pitchcorrect" };

// Typical settings per effect; every built effect needs an entry here.
const std::map<std::string, Settings>& typicalSettings()
{
    static const std::map<std::string, Settings> settings = {
        { "eq", { { "lowCut", 30 }, { "lowGain", 3 }, { "lowFreq", 100 }, { "mid1Gain", -3 }, { "mid1Freq", 400 }, { "mid1Q", 1 }, { "mid2Gain", 4 },
                  { "mid2Freq", 2500 }, { "mid2Q", 2 }, { "highGain", 2 }, { "highFreq", 9000 }, { "highCut", 18000 } } },
        { "compressor", { { "threshold", -18 }, { "ratio", 4 }, { "attack", 10 }, { "release", 120 }, { "knee", 6 }, { "makeup", 4 }, { "mix", 1 },
                          { "keyLow", 80 }, { "keyHigh", 12000 }, { "band", 1 }, { "bandLow", 2000 }, { "bandHigh", 6000 } } },
        { "limiter", { { "gain", 6 }, { "ceiling", -1 }, { "release", 80 } } },
        { "gate", { { "threshold", -30 }, { "range", 40 }, { "attack", 1 }, { "hold", 20 }, { "release", 100 } } },
        { "filter", { { "type", 2 }, { "cutoff", 1200 }, { "resonance", 4 }, { "lfoRate", 3 }, { "lfoDepth", 2 } } },
        { "utility", { { "width", 1.5 }, { "gain", -3 }, { "invert", 1 } } },
        { "deesser", { { "frequency", 6000 }, { "threshold", -25 }, { "range", 8 } } },
        { "multiband", { { "lowSplit", 200 }, { "highSplit", 3000 }, { "lowThreshold", -20 }, { "midThreshold", -18 }, { "highThreshold", -24 },
                         { "ratio", 3 }, { "attack", 5 }, { "release", 100 }, { "lowGain", 2 }, { "midGain", 0 }, { "highGain", 1 } } },
        { "transient", { { "attack", 6 }, { "sustain", -4 }, { "output", 0 } } },
        { "autowah", { { "frequency", 400 }, { "range", 3 }, { "sensitivity", 6 }, { "resonance", 5 }, { "attack", 5 }, { "release", 80 }, { "mix", 0.8 } } },
        { "graphiceq", { { "g31", 2 }, { "g62", -2 }, { "g125", 3 }, { "g250", -4 }, { "g500", 5 }, { "g1k", -6 }, { "g2k", 6 }, { "g4k", -3 },
                         { "g8k", 2 }, { "g16k", 1 }, { "output", -2 } } },
        { "expander", { { "threshold", -35 }, { "ratio", 2 }, { "range", 30 }, { "attack", 2 }, { "release", 80 } } },
        { "midside", { { "midGain", 1 }, { "sideGain", 3 }, { "sideLowCut", 150 }, { "sideAir", 4 } } },
        { "delay", { { "time", 350 }, { "sync", 0 }, { "feedback", 0.5 }, { "mix", 0.4 }, { "pingPong", 1 }, { "tone", 6000 } } },
        { "reverb", { { "size", 0.7 }, { "damping", 0.4 }, { "width", 1 }, { "mix", 0.3 }, { "predelay", 20 } } },
        { "chorus", { { "rate", 0.8 }, { "depth", 3 }, { "delay", 15 }, { "mix", 0.5 } } },
        { "flanger", { { "rate", 0.3 }, { "depth", 2 }, { "feedback", 0.6 }, { "mix", 0.5 } } },
        { "phaser", { { "rate", 0.5 }, { "depth", 0.8 }, { "feedback", 0.5 }, { "mix", 0.5 } } },
        { "distortion", { { "drive", 18 }, { "type", 1 }, { "tone", 5000 }, { "mix", 1 }, { "output", -6 } } },
        { "bitcrusher", { { "bits", 8 }, { "downsample", 4 }, { "mix", 1 } } },
        { "tremolo", { { "rate", 5 }, { "depth", 0.7 }, { "shape", 0 }, { "pan", 1 } } },
        { "saturation", { { "drive", 9 }, { "bias", 0.2 }, { "tone", 9000 }, { "mix", 0.8 }, { "output", -3 } } },
        { "ringmod", { { "frequency", 300 }, { "mix", 0.5 } } },
        { "vibrato", { { "rate", 5 }, { "depth", 3 }, { "mix", 1 } } },
        { "exciter", { { "frequency", 3000 }, { "drive", 12 }, { "amount", 0.5 } } },
        { "clipper", { { "gain", 6 }, { "ceiling", -1 }, { "softness", 0.5 }, { "output", 0 } } },
        { "haas", { { "delay", 15 }, { "side", 1 }, { "mix", 1 } } },
        { "tapeecho", { { "time", 300 }, { "sync", 4 }, { "feedback", 0.5 }, { "wow", 1 }, { "wowRate", 0.7 }, { "tone", 4000 }, { "drive", 6 }, { "mix", 0.4 } } },
        { "resonator", { { "frequency", 220 }, { "feedback", 0.9 }, { "damping", 0.3 }, { "mix", 0.5 } } },
        { "pitchshift", { { "semitones", 7 }, { "cents", 10 }, { "window", 40 }, { "mix", 1 } } },
        { "lofi", { { "lowCut", 200 }, { "highCut", 5000 }, { "drive", 6 }, { "noise", -50 }, { "mix", 1 } } },
        { "trancegate", { { "division", 4 }, { "duty", 0.5 }, { "depth", 1 }, { "smooth", 5 } } },
        { "pitchcorrect", { { "key", 0 }, { "scale", 1 }, { "speed", 20 }, { "amount", 1 }, { "mix", 1 } } },
    };
    return settings;
}

struct Built
{
    std::string name;
    Params values;
};

// The effects the factory builds, with their typical settings.
std::vector<Built> builtEffects()
{
    std::vector<Built> built;
    for (const char* name : allNames)
    {
        if (create(name, rate) == nullptr) continue;
        const auto found = typicalSettings().find(name);
        if (found == typicalSettings().end())
        {
            ADD_FAILURE() << "no typical settings for " << name;
            continue;
        }
        built.push_back({ name, params(name, found->second) });
    }
    return built;
}

std::unique_ptr<Effect> prepared(const Built& b)
{
    auto effect = create(b.name, rate);
    effect->setParams(b.values, 120);
    return effect;
}

TEST(AllEffects, LongNoiseStaysFiniteAndBounded)
{
    for (const Built& b : builtEffects())
    {
        auto effect = prepared(b);
        Stereo audio = noise(0.5, 48000 * 20, 7);
        run(*effect, audio, nullptr, 480);
        bool finite = true;
        for (int i = 0; i < audio.frames() && finite; ++i) finite = std::isfinite(audio.left[i]) && std::isfinite(audio.right[i]);
        EXPECT_TRUE(finite) << b.name;
        EXPECT_LT(peakOf(audio.left), 16.0) << b.name;
        EXPECT_LT(peakOf(audio.right), 16.0) << b.name;
        const double meter = effect->takeReduction();
        EXPECT_TRUE(meter >= 0.0 && meter < 1000.0) << b.name;
    }
}

TEST(AllEffects, BlockSizeAndRepeatedSetParamsDoNotChangeTheOutput)
{
    // Parameters are re-sent on 32-frame boundaries, where no effect's
    // coefficient refresh phase differs from an uninterrupted run.
    for (const Built& b : builtEffects())
    {
        const Stereo in = noise(0.5, 9600, 3);
        Stereo whole = in, small = in, resent = in;
        auto a = prepared(b);
        a->process(whole.left.data(), whole.right.data(), whole.frames(), nullptr, nullptr);
        auto c = prepared(b);
        run(*c, small, nullptr, 7);
        auto d = prepared(b);
        for (int pos = 0; pos < in.frames(); pos += 64)
        {
            d->setParams(b.values, 120);
            d->process(resent.left.data() + pos, resent.right.data() + pos, 64, nullptr, nullptr);
        }
        SCOPED_TRACE(b.name);
        expectClose(small, whole, 0.0);
        expectClose(resent, whole, 0.0);
    }
}

TEST(AllEffects, EmptyOrNegativeCountsDoNothing)
{
    for (const Built& b : builtEffects())
    {
        auto effect = prepared(b);
        float left[1] = { 0.5f }, right[1] = { -0.5f };
        effect->process(left, right, 0, nullptr, nullptr);
        effect->process(left, right, -5, nullptr, nullptr);
        EXPECT_EQ(left[0], 0.5f) << b.name;
        EXPECT_EQ(right[0], -0.5f) << b.name;
    }
}

// Values no sensible caller sends; the effect must survive them without a
// crash, a hang or a division by zero.
TEST(AllEffects, AbsurdParametersAreSurvived)
{
    struct Pattern { const char* label; double value; bool finiteOutput; };
    const Pattern patterns[] = {
        // Negative or huge values may legitimately diverge (feedback beyond 1,
        // negative ranges); only all-zero and tiny settings must stay finite.
        { "zeros", 0.0, true }, { "tiny", 1e-300, true }, { "minus one", -1.0, false }, { "minus 1e4", -1e4, false },
        { "1e9", 1e9, false }, { "minus 1e300", -1e300, false }, { "1e300", 1e300, false },
    };
    for (const Built& b : builtEffects())
        for (const Pattern& p : patterns)
        {
            Params values {};
            values.fill(p.value);
            auto effect = create(b.name, rate);
            Stereo audio = noise(0.5, 4096, 11);
            std::feclearexcept(FE_ALL_EXCEPT);
            effect->setParams(values, 120);
            run(*effect, audio, nullptr, 256);
            const double meter = effect->takeReduction();
            const bool divided = std::fetestexcept(FE_DIVBYZERO) != 0;
            EXPECT_FALSE(divided) << b.name << " with " << p.label;
            EXPECT_FALSE(meter < 0.0 || meter != meter) << b.name << " with " << p.label;
            if (!p.finiteOutput) continue;
            bool finite = true;
            for (int i = 0; i < audio.frames() && finite; ++i) finite = std::isfinite(audio.left[i]) && std::isfinite(audio.right[i]);
            EXPECT_TRUE(finite) << b.name << " with " << p.label;
        }
}

} // namespace
} // namespace vorn::fx::test
