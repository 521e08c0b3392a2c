/*
 * Covers automation curves in two steps: reading a JSON array into floats cut to a given range,
 * with its refusals, and evaluating a curve at a frame position, either held in steps or
 * interpolated.
 */
#include "EngineFixture.h"

#include "FailureOf.h"

#include "engine/Curve.h"

#include <cmath>
#include <limits>

namespace vorn::test
{
namespace
{
TEST(Curve, ReadsClampedValues)
{
    EXPECT_EQ(readCurve(json("[3, 0.5, -4]"), -1, 1), (std::vector<float> { 1.0f, 0.5f, -1.0f }));
    EXPECT_EQ(readCurve(json("[-2, 20]"), 0, 16), (std::vector<float> { 0.0f, 16.0f }));
}

TEST(Curve, RefusesBadArrays)
{
    struct Case
    {
        juce::var value;
        const char* message;
    };
    juce::Array<juce::var> tooLong;
    // 4194305 is 2 to the power of 22, plus one, an array length the reader must refuse whatever
    // the elements are.
    tooLong.resize(4194305);
    // JSON text has no form for infinity or NaN, so these rows build their arrays directly.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { json("[]"), "Invalid automation curve" },
        { json("{}"), "Invalid automation curve" },
        { juce::var(3), "Invalid automation curve" },
        { juce::var(tooLong), "Invalid automation curve" },
        { juce::var(juce::Array<juce::var> { 1, std::nan("") }), "Invalid automation value" },
        { juce::var(juce::Array<juce::var> { inf }), "Invalid automation value" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { readCurve(c.value, 0, 1); }), c.message)
            << juce::JSON::toString(c.value, true).substring(0, 40);
}

TEST(Curve, EvaluatesSteppedAndInterpolated)
{
    // One value stands for 256 frames, so position 64 interpolates to 64 / 256 = 0.25 while the
    // stepped form still gives 0. Before the first value and after the last, both forms hold the
    // nearest one.
    const EngineCurve curve { { 0.0f, 1.0f } };
    struct Case
    {
        double position;
        float stepped;
        float interpolated;
    };
    const Case cases[] = {
        { 128.0, 0.0f, 0.5f }, { 10000.0, 1.0f, 1.0f }, { -50.0, 0.0f, 0.0f },
        { 256.0, 1.0f, 1.0f }, { 64.0, 0.0f, 0.25f },   { 255.0, 0.0f, 255.0f / 256.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(curve.stepped(c.position), c.stepped) << c.position;
        EXPECT_FLOAT_EQ(curve.interpolated(c.position), c.interpolated) << c.position;
    }
}
} // namespace
} // namespace vorn::test
