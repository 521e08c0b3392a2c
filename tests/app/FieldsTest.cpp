/*
 * Tests the helpers that read members of a parsed JSON object, build objects and compare file
 * paths. Failures are table-driven: each row's text is parsed, its reader runs inside failureOf,
 * and the resulting message must equal the row's message in full. Accepted values, member order
 * and file identity are tested separately.
 */
#include "app/Fields.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "FailureOf.h"
#include "TempDir.h"

using namespace vorn;
using test::failureOf;

namespace
{
juce::var parse(const char* json)
{
    // JUCE's own parser is used here, not parseJson, so the rows exercise the field readers apart
    // from the program's JSON reader.
    return juce::JSON::parse(juce::String(json));
}

struct ReaderCase
{
    const char* json;
    // Called only for its failure; a value it reads is dropped.
    std::function<void(const juce::var&)> read;
    const char* message;
};
} // namespace

TEST(Fields, EveryReaderFailsWithItsMessage)
{
    // As a lower bound, infinity leaves only the upper bound of 1e299 to refuse 1e300.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ReaderCase> cases = {
        {"[1, 2]", [](auto& v) { field(v, "a"); }, "Expected a JSON object"},
        {"null", [](auto& v) { field(v, "a"); }, "Expected a JSON object"},
        {"\"text\"", [](auto& v) { text(v, "a"); }, "Expected a JSON object"},
        {"{\"b\": 1}", [](auto& v) { field(v, "a"); }, "Missing field: a"},
        {"{\"a\": \"\"}", [](auto& v) { text(v, "a"); }, "Expected nonempty string: a"},
        {"{\"a\": 5}", [](auto& v) { text(v, "a"); }, "Expected nonempty string: a"},
        {"{\"a\": null}", [](auto& v) { text(v, "a"); }, "Expected nonempty string: a"},
        {"{\"a\": true}", [](auto& v) { number(v, "a", 0, 1); }, "Expected number: a"},
        {"{\"a\": \"12\"}", [](auto& v) { number(v, "a", 0, 100); }, "Expected number: a"},
        {"{\"a\": null}", [](auto& v) { number(v, "a", 0, 1); }, "Expected number: a"},
        {"{\"a\": [1]}", [](auto& v) { number(v, "a", 0, 1); }, "Expected number: a"},
        {"{\"rate\": 7999.999}", [](auto& v) { number(v, "rate", 8000, 384000); }, "Out-of-range/nonfinite number: rate"},
        {"{\"rate\": 384000.5}", [](auto& v) { number(v, "rate", 8000, 384000); }, "Out-of-range/nonfinite number: rate"},
        {"{\"a\": 1e300}", [inf](auto& v) { number(v, "a", -inf, 1e299); }, "Out-of-range/nonfinite number: a"},
        {"{\"a\": 3.25}", [](auto& v) { integer(v, "a", 0, 10); }, "Expected integer: a"},
        {"{\"a\": 0.5}", [](auto& v) { integer(v, "a", 0, 1); }, "Expected integer: a"},
        // The range test comes before the whole-number test.
        {"{\"a\": 1.5}", [](auto& v) { integer(v, "a", 0, 1); }, "Out-of-range/nonfinite number: a"},
        {"{\"a\": 1e300}", [](auto& v) { integer(v, "a", 0, 128000000); }, "Out-of-range/nonfinite number: a"},
        {"{\"a\": \"3\"}", [](auto& v) { integer(v, "a", 0, 10); }, "Expected number: a"},
    };
    for (const auto& c : cases)
    {
        const auto container = parse(c.json);
        EXPECT_EQ(failureOf([&] { c.read(container); }), c.message) << c.json;
    }
}

TEST(Fields, ReadersReturnValidValues)
{
    const auto v = parse(R"({"rate": 8000, "top": 384000, "whole": 3.0, "big": 5000000000, "name": "ab", "nothing": null})");
    // Both bounds belong to the range: 8000 and 384000 are accepted exactly.
    EXPECT_EQ(number(v, "rate", 8000, 384000), 8000.0);
    EXPECT_EQ(number(v, "top", 8000, 384000), 384000.0);
    // Written with a fraction, but whole in value, so it passes as an integer.
    EXPECT_EQ(integer(v, "whole", 0, 10), 3);
    // 5000000000 does not fit in 32 bits, so a narrower result would come back changed.
    EXPECT_EQ(integer(v, "big", 0, 6000000000LL), 5000000000LL);
    EXPECT_EQ(text(v, "name"), juce::String("ab"));
    // A member holding null is present: field returns a void value and does not report it as
    // missing.
    EXPECT_TRUE(field(v, "nothing").isVoid());
    EXPECT_NO_THROW(require(true, "never"));
    EXPECT_EQ(failureOf([] { require(false, "the message"); }), "the message");
}

TEST(Fields, ObjectKeepsMemberOrder)
{
    // The names are out of alphabetical order, so a container that sorted them would write a, m, z
    // and fail.
    const auto value = object({{"z", 1}, {"a", "two"}, {"m", true}});
    EXPECT_EQ(juce::JSON::toString(value, true), juce::String(R"({"z": 1, "a": "two", "m": true})"));
}

TEST(Fields, SameFile)
{
    test::TempDir dir;
    // Not-yet-existing files compare by spelling, ignoring case.
    EXPECT_TRUE(sameFile(dir / "Out.f32", dir / "out.F32"));
    // The folder sub is never created, so the ".." has to be resolved from the spelling alone.
    EXPECT_TRUE(sameFile(dir / "sub/../out.f32", dir / "out.f32"));
    EXPECT_FALSE(sameFile(dir / "a.f32", dir / "b.f32"));

    std::ofstream(dir / "real.f32") << "x";
    // The two names differ in spelling, so only following the link shows that they are one file.
    std::filesystem::create_symlink(dir / "real.f32", dir / "link.f32");
    EXPECT_TRUE(sameFile(dir / "real.f32", dir / "link.f32"));
}
