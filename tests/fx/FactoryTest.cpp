/*
 * Checks what `create` and `paramKeys` accept and return. Names must match exactly, and an unknown
 * name or an unusable sample rate gives a null pointer instead of an effect. The order of each key
 * list is part of the contract, because callers may address parameters by position.
 */
#include "EffectHarness.h"

namespace vorn::fx::test {
namespace {

TEST(Factory, NamesAreExactAndCaseSensitive)
{
    EXPECT_EQ(create("Chorus", rate), nullptr);
    EXPECT_EQ(create("compressor ", rate), nullptr);
    EXPECT_EQ(create("", rate), nullptr);
    EXPECT_NE(create("compressor", rate), nullptr);
    EXPECT_EQ(paramKeys("EQ"), nullptr);
}

TEST(Factory, SampleRateMustBePositive)
{
    // 1e300 is positive yet refused, so there is an upper limit too; it lies no lower than 384000,
    // which is accepted below.
    for (double bad : { 0.0, -48000.0, 1e300 }) EXPECT_EQ(create("eq", bad), nullptr) << bad;
    EXPECT_NE(create("eq", 8000), nullptr);
    EXPECT_NE(create("eq", 384000), nullptr);
}

TEST(Factory, KeyListsInArrayOrder)
{
    using Keys = std::vector<std::string>;
    ASSERT_NE(paramKeys("limiter"), nullptr);
    EXPECT_EQ(*paramKeys("limiter"), (Keys { "gain", "ceiling", "release" }));
    EXPECT_EQ(*paramKeys("chorus"), (Keys { "rate", "depth", "delay", "mix" }));
    EXPECT_EQ(*paramKeys("flanger"), (Keys { "rate", "depth", "feedback", "mix" }));
    EXPECT_EQ(paramKeys("compressor")->at(9), "band");
    EXPECT_EQ(paramKeys("graphiceq")->back(), "output");
    EXPECT_EQ(paramKeys("pitchcorrect")->front(), "key");
    // The same list object every time: callers may keep the pointer.
    EXPECT_EQ(paramKeys("eq"), paramKeys("eq"));
}

TEST(Factory, EveryBuiltEffectHasAKeyList)
{
    for (const char* name : { "eq", "compressor", "limiter", "gate", "filter", "utility", "deesser", "multiband", "transient", "autowah",
                              "graphiceq", "expander", "midside" })
    {
        EXPECT_NE(create(name, rate), nullptr) << name;
        // An assertion, because the next line dereferences the pointer.
        ASSERT_NE(paramKeys(name), nullptr) << name;
        EXPECT_LE(paramKeys(name)->size(), 16u) << name;
    }
}

} // namespace
} // namespace vorn::fx::test
