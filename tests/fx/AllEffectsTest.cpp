// Checks that hold for every effect the factory can create.
#include "EffectHarness.h"
#include "TypicalSettings.h"

#include <cfenv>

namespace vorn::fx::test {
namespace {

struct Built
{
    std::string name;
    Params values;
};

// The effects the factory builds, with their typical settings.
std::vector<Built> builtEffects()
{
    std::vector<Built> built;
    for (const char* name : allEffectNames)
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

        EXPECT_TRUE(audio.allFinite()) << b.name;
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
        // Every parameter at once at the values of feedback 1, ratios of 0,
        // 0.001, -1 and -2, drives of 30 and 60 dB and ranges of -80 dB: the
        // output stays finite (the per-effect promises are in the fxtest table).
        { "zeros", 0.0, true }, { "tiny", 1e-300, true }, { "one", 1.0, true }, { "minus one", -1.0, true }, { "minus two", -2.0, true },
        { "0.001", 0.001, true }, { "30", 30.0, true }, { "60", 60.0, true }, { "minus 80", -80.0, true }, { "minus 1e4", -1e4, true },
        // Gains of 1e9 dB, mixes and widths of 1e300 ask for more than a float holds.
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

            EXPECT_TRUE(audio.allFinite()) << b.name << " with " << p.label;
        }
}

} // namespace
} // namespace vorn::fx::test
