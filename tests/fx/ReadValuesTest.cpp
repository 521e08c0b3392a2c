/*
 * Checks how a JSON value becomes the fixed array of numbers an effect takes. Each number lands at
 * the position of its key, whatever its order in the JSON, and everything else leaves a zero. An
 * unknown effect name or a nonfinite number under a known key throws instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "fx/ReadValues.h"

namespace vorn {
namespace {

juce::var json(const char* text) { return juce::JSON::parse(juce::String(text)); }

// Positions after the given ones stay 0, so comparing with this also proves that nothing was
// written further along.
fx::Params expected(std::initializer_list<double> leading)
{
    fx::Params values {};
    std::size_t i = 0;
    for (double v : leading) values[i++] = v;
    return values;
}

TEST(ReadValues, NumbersGoToTheirKeyPositions)
{
    struct Case { const char* effect; const char* params; fx::Params expected; };
    // 3000000000 does not fit a signed 32-bit integer and must still arrive as 3e9. Booleans,
    // strings, null, arrays and objects are not converted: pingPong true gives 0, not 1.
    const Case cases[] = {
        { "limiter", R"({"gain": 6, "ceiling": -0.3})", expected({ 6, -0.3, 0 }) },
        { "limiter", R"({"release": 50.0, "other": 9, "gain": 3000000000})", expected({ 3e9, 0, 50 }) },
        { "delay", R"({"pingPong": true, "time": 250})", expected({ 250, 0, 0, 0, 0, 0 }) },
        { "gate", R"({"threshold": "-30", "range": 20})", expected({ 0, 20 }) },
        { "gate", R"({"threshold": null, "range": [1], "attack": {"a": 1}})", expected({}) },
        { "eq", "[1, 2]", expected({}) },
        { "eq", "7", expected({}) },
        { "utility", "{}", expected({}) },
    };
    for (const Case& c : cases) EXPECT_EQ(readValues(c.effect, json(c.params)), c.expected) << c.effect << " " << c.params;
    EXPECT_EQ(readValues("utility", juce::var()), expected({})); // a missing member reads as nothing
}

TEST(ReadValues, UnknownEffectAndNonfiniteNumbersThrow)
{
    // Only std::runtime_error is turned into text; another exception type escapes and fails the
    // test.
    auto message = [](const std::string& effect, const juce::var& params) -> std::string {
        try
        {
            readValues(effect, params);
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message("Chorus", json(R"({"rate": 1})")), "Unknown built-in effect");
    EXPECT_EQ(message("nope", juce::var()), "Unknown built-in effect");

    for (double bad : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("") })
    {
        // Built in code because JSON has no notation for infinity or NaN. The juce::var made from
        // the pointer shares ownership by reference count, so nothing is deleted by hand.
        auto* object = new juce::DynamicObject();
        object->setProperty("ceiling", bad);
        EXPECT_EQ(message("limiter", juce::var(object)), "Nonfinite effect parameter") << bad;
    }
    // Not a key of the effect: ignored even when not finite.
    auto* object = new juce::DynamicObject();
    object->setProperty("volume", std::numeric_limits<double>::infinity());
    EXPECT_EQ(message("limiter", juce::var(object)), "no error");
}

} // namespace
} // namespace vorn
