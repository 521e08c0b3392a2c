// The JSON reader every request and protocol line goes through: strict
// RFC 8259, exact integers, limits on nesting, members, names and memory.
#include "app/Fields.h"
#include "app/Json.h"
#include "app/OutputLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "FailureOf.h"

using namespace vorn;
using test::failureOf;

namespace
{
struct Row
{
    // A std::string rather than a C string, so that a row can carry NUL bytes.
    std::string text;
    std::string error; // expected message; each "*" stands for any text
};

// Walks the pattern part by part between the stars. The first part must begin the text; each later
// part is taken at its first occurrence after the part before. For "ab*cd" against "abxxcd", at
// becomes 2 and then 6, the length of the text, so it matches.
bool matches(const std::string& text, const std::string& pattern)
{
    std::size_t at = 0;
    std::size_t from = 0;
    for (std::size_t star = pattern.find('*'); ; star = pattern.find('*', from))
    {
        const auto part = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        // from is 0 only for the first part, since it is at least 1 after a star has been passed.
        if (from == 0 ? text.compare(0, part.size(), part) != 0 : text.find(part, at) == std::string::npos)
            return false;
        at = from == 0 ? part.size() : text.find(part, at) + part.size();
        // After the last part the text must be used up, unless the pattern ends in a star, which
        // accepts whatever is left.
        if (star == std::string::npos)
            return at == text.size() || pattern.back() == '*';
        from = star + 1;
    }
}

void expectRows(const std::vector<Row>& rows, const JsonLimits& limits = {})
{
    for (const auto& row : rows)
    {
        const auto error = failureOf([&] { parseJson(row.text, limits); });
        // Only the first 80 characters are printed, as some rows hold megabytes of text.
        EXPECT_TRUE(matches(error, row.error)) << error << "\n for " << row.text.substr(0, 80);
    }
}

std::string nested(int depth)
{
    // A depth of 2 gives "[[]]".
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// A count of 2 gives {"m0":0,"m1":0}. The names within one object are distinct, and a different
// prefix keeps them apart between objects.
std::string objectWithMembers(int count, const std::string& prefix = "m")
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ",\"" : "\"") + prefix + std::to_string(i) + "\":0";
    return text + "}";
}
} // namespace

TEST(Json, RefusesWhatIsNotJson)
{
    // Rows with a raw NUL state their length, because a string built from a bare literal would end
    // at the NUL. The object {"a": 1} takes offsets 0 to 7, so a NUL right after it is at offset
    // 8, and the 2 after a further blank is in column 10.
    expectRows({
        {"", "Invalid JSON: *"},
        {"  \n ", "Invalid JSON: *"},
        {"-/", "Invalid JSON: *"},
        {"-.", "Invalid JSON: *"},
        {"-:", "Invalid JSON: *"},
        {"{\"a\": 01000}", "Invalid JSON: *"},
        {"{\"a\": 1.}", "Invalid JSON: *"},
        {"{\"a\": .5}", "Invalid JSON: *"},
        {"{\"a\": - 5}", "Invalid JSON: *"},
        {"{\"a\": +5}", "Invalid JSON: *"},
        {"{\"a\": 1e}", "Invalid JSON: *"},
        {"{\"a\": 0x10}", "Invalid JSON: *"},
        {"{\"a\": NaN}", "Invalid JSON: *"},
        {"{\"a\": Infinity}", "Invalid JSON: *"},
        {"{'a': 1}", "Invalid JSON: *"},
        {"{\"a\": 'x'}", "Invalid JSON: *"},
        {"{\"a\": 1} x", "Invalid JSON: invalid literal*"},
        {"{\"a\": 1} 2", "Invalid JSON: unexpected number literal at line 1, column 10; expected end of input"},
        {"{\"a\": 1}{}", "Invalid JSON: *"},
        {std::string("{\"a\": 1}\0{", 10), "Invalid JSON: NUL byte at offset 8"},
        {std::string("{\"a\": 1}\0", 9), "Invalid JSON: NUL byte at offset 8"},
        {std::string("{\"a\": \"x\0y\"}", 12), "Invalid JSON: *"},
        {"{\"a\": \"tab\tinside\"}", "Invalid JSON: *"},
        {"[1, 2,]", "Invalid JSON: *"},
        {"{\"a\": 1,}", "Invalid JSON: *"},
        {"{,}", "Invalid JSON: *"},
        {"[1 2]", "Invalid JSON: unexpected * expected ',' or ']'"},
        {"{\"a\": 1 \"b\": 2}", "Invalid JSON: unexpected * expected ',' or '}'"},
        {"{\"a\" 1}", "Invalid JSON: unexpected * expected ':'"},
        {"{1: 2}", "Invalid JSON: unexpected * expected a member name"},
        {"{\"a\"}", "Invalid JSON: *"},
        {"[", "Invalid JSON: *"},
        {"[1,", "Invalid JSON: *"},
        {"{\"a\":", "Invalid JSON: *"},
        {"]", "Invalid JSON: unexpected * expected a value"},
        {"tru", "Invalid JSON: *"},
        {"/* note */ {}", "Invalid JSON: *"},
        {"{\"a\": \"\\x41\"}", "Invalid JSON: *"},
        {"{\"a\": \"\\ud800\"}", "Invalid JSON: *"},
        // Invalid UTF-8: a lone Latin-1 byte, an overlong form, an encoded
        // surrogate, a truncated sequence, a byte that never occurs.
        {"{\"a\": \"out\xE9.raw\"}", "Invalid JSON: *"},
        {"{\"a\": \"\xC0\xAF\"}", "Invalid JSON: *"},
        {"{\"a\": \"\xED\xA0\x80\"}", "Invalid JSON: *"},
        {"{\"a\": \"\xE2\x82\"}", "Invalid JSON: *"},
        {"{\"a\": \"\xFF\"}", "Invalid JSON: *"},
        {"{\"\xE9\": 1}", "Invalid JSON: *"},
    });
}

TEST(Json, ErrorsNameThePlaceAndStayShortAndAscii)
{
    const auto error = failureOf([] { parseJson("{\n  \"a\": -/\n}"); });
    EXPECT_EQ(error.rfind("Invalid JSON: ", 0), 0u) << error;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;

    // The bad byte comes only after 100000 valid characters, so a message that quoted the whole
    // string would break the length limit, and one that copied the byte would not be ASCII.
    const auto longString = "[\"" + std::string(100000, 'x') + "\xE9\"]";
    const auto longError = failureOf([&] { parseJson(longString); });
    EXPECT_LT(longError.size(), 300u);
    for (const char c : longError)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << longError;
}

TEST(Json, NulInAStringIsRefusedByTheTextRule)
{
    // In these raw literals the backslash survives, so the reader meets a well-formed escape and
    // not a NUL byte. The text is valid JSON, and the message accordingly lacks the "Invalid JSON:
    // " prefix.
    expectRows({
        {R"({"a": "x\u0000y"})", "Strings must not contain NUL"},
        {R"({"x\u0000": 1})", "Strings must not contain NUL"},
    });
}

TEST(Json, ReadsValidJson)
{
    // The first three bytes are a UTF-8 byte order mark, which may be followed by white space. The
    // empty string is used as a member name like any other.
    const auto v = parseJson("\xEF\xBB\xBF {\"action\": \"status\", \"\": 1, \"list\": [1, -2, 2.5, true, false, null, \"\\u00e9\\ud83c\\udfb5\"],"
                             " \"nested\": {\"deep\": [[[]]]}, \"e\": 1E2, \"z\": -0} \r\n\t");
    EXPECT_EQ(text(v, "action"), juce::String("status"));
    EXPECT_TRUE(has(v, ""));
    EXPECT_EQ(integer(v, "", 0, 1), 1);
    const auto& list = *v["list"].getArray();
    ASSERT_EQ(list.size(), 7);
    EXPECT_TRUE(list[0].isInt());
    EXPECT_EQ(static_cast<int>(list[1]), -2);
    EXPECT_TRUE(list[2].isDouble());
    EXPECT_TRUE(list[3].isBool() && static_cast<bool>(list[3]));
    EXPECT_TRUE(list[5].isVoid());
    EXPECT_EQ(list[6].toString(), juce::String::fromUTF8("\xC3\xA9\xF0\x9F\x8E\xB5"));
    EXPECT_EQ(v["nested"]["deep"][0][0].size(), 0);
    EXPECT_EQ(number(v, "e", 0, 1000), 100.0);
}

TEST(Json, RepeatedMemberKeepsItsFirstPlaceAndLastValue)
{
    const auto v = parseJson(R"({"a": 1, "b": 2, "a": 3})");
    // The second "a" replaces the value 1 but does not move the member behind "b".
    EXPECT_EQ(toJsonLine(v), juce::String(R"({"a": 3, "b": 2})"));
}

TEST(Json, IntegersAreExactAndNeverWrap)
{
    // "digits" is a 1 followed by 400 zeros, so it passes the largest double, about 1.8e308,
    // without using an exponent.
    const auto v = parseJson(R"({"big": 9007199254740993, "max": 9223372036854775807, "min": -9223372036854775808,
        "over64": 18446744073709552616, "twoTo63": 9223372036854775808, "under": -9223372036854775809,
        "huge": 1e400, "hugeNegative": -1e400, "digits": 1)" + std::string(400, '0') + R"(, "tiny": 1e-400})");
    // This is 2^53 + 1, the first positive whole number a double cannot hold; read through a
    // double it would come back as 9007199254740992.
    EXPECT_EQ(integer(v, "big", 0, std::numeric_limits<std::int64_t>::max()), 9007199254740993);
    EXPECT_EQ(integer(v, "max", 0, std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(integer(v, "min", std::numeric_limits<std::int64_t>::min(), 0), std::numeric_limits<std::int64_t>::min());
    // One above the bound, written exactly, is out of range (as a double it
    // would round onto the bound).
    const auto justOver = parseJson(R"({"a": 9007199254740993})");
    EXPECT_EQ(failureOf([&] { integer(justOver, "a", 0, 9007199254740992); }), "Out-of-range/nonfinite number: a");

    const std::int64_t widest = std::numeric_limits<std::int64_t>::max();
    // These values all lie outside 64 bits, so no range may accept them. Wrapping would hide that:
    // "over64" is 2^64 + 1000 and would turn into 1000, well inside 0 to 128000000.
    for (const char* name : {"over64", "twoTo63", "under", "huge", "hugeNegative", "digits"})
    {
        EXPECT_EQ(failureOf([&] { integer(v, name, -widest, widest); }), std::string("Out-of-range/nonfinite number: ") + name);
        EXPECT_EQ(failureOf([&] { integer(v, name, 0, 128000000); }), std::string("Out-of-range/nonfinite number: ") + name);
        EXPECT_EQ(failureOf([&] { number(v, name, -1e18, 1e18); }), std::string("Out-of-range/nonfinite number: ") + name);
    }
    // Underflow is not an error: a number too small for a double reads as zero, whereas one too
    // large is refused.
    EXPECT_EQ(number(v, "tiny", 0, 1), 0.0);
}

TEST(Json, LimitsAreExactAndNamed)
{
    const JsonLimits defaults;
    EXPECT_NO_THROW(parseJson(nested(defaults.depth)));
    EXPECT_NO_THROW(parseJson(objectWithMembers(defaults.members)));
    // The enclosing object counts as a level too, so the second row reaches 513 with only 512
    // arrays.
    expectRows({
        {nested(defaults.depth + 1), "Invalid JSON: nesting deeper than 512 levels"},
        {"{\"x\": " + nested(defaults.depth) + "}", "Invalid JSON: nesting deeper than 512 levels"},
        {objectWithMembers(defaults.members + 1), "Invalid JSON: an object with more than 1024 members"},
    });
    // Repeating a member does not add one.
    std::string repeated = "{";
    for (int i = 0; i < 5000; ++i)
        repeated += (i > 0 ? ",\"a\":" : "\"a\":") + std::to_string(i);
    // All 5000 entries share one name, so the object has a single member, holding the last value
    // written, and stays far below the limit of 1024.
    EXPECT_EQ(integer(parseJson(repeated + "}"), "a", 0, 5000), 4999);

    // The limit on names spans the whole text. Each object has 1000 members, which is allowed, but
    // the prefixes keep all names different: 16 objects bring 16000 names, and the 17th passes
    // 16384.
    std::string manyNames = "[";
    for (int i = 0; i < 17; ++i)
        manyNames += (i > 0 ? "," : "") + objectWithMembers(1000, "n" + std::to_string(i) + "_");
    EXPECT_EQ(failureOf([&] { parseJson(manyNames + "]"); }), "Invalid JSON: more than 16384 distinct member names");

    JsonLimits small;
    // 20001 numbers in 100000 bytes leave less than 5 bytes for each, so the first text must
    // exceed the budget. The second shows that the depth limit is still the one reported under
    // this small budget.
    small.memoryBudget = 100000;
    std::string ones = "[1";
    for (int i = 0; i < 20000; ++i)
        ones += ",1";
    expectRows({{ones + "]", "Invalid JSON: the values need more than *"},
                {"[" + std::string(10000, '[') + std::string(10000, ']') + "]", "Invalid JSON: nesting deeper *"}},
               small);
    // Objects without members must be charged as well: 2001 of them leave less than 50 bytes each.
    std::string emptyObjects = "[{}";
    for (int i = 0; i < 2000; ++i)
        emptyObjects += ",{}";
    expectRows({{emptyObjects + "]", "Invalid JSON: the values need more than *"}}, small);
}

// In the last row the second brace of the run stands where a member name is required, so the star
// leaves open which error is reported.
TEST(Json, DeepTextsAreRefusedWithoutRecursion)
{
    // Far past the depth limit, closed or not: an error, never a crash.
    expectRows({
        {nested(100000), "Invalid JSON: nesting deeper than 512 levels"},
        {std::string(3'000'000, '['), "Invalid JSON: nesting deeper than 512 levels"},
        {"{\"action\":\"status\",\"x\":" + std::string(200000, '{'), "Invalid JSON: *"},
    });
}

TEST(Json, EveryWrittenLineIsValidJson)
{
    juce::String controls;
    // Starts at 1 because the reader refuses NUL in strings, so it could not be read back.
    for (juce::juce_wchar c = 1; c < 32; ++c)
        controls += juce::String::charToString(c);
    // Adds a backslash before a letter that is no JSON escape, a quote, a slash and DEL. A
    // backslash written without escaping would make the line invalid.
    controls += "\\a \" / \x7F";
    // The same characters serve as a member name, since names need the same escaping as values.
    const auto value = object({{"error", controls}, {controls.toRawUTF8(), juce::String::fromUTF8("\xC3\xA9\xF0\x9F\x8E\xB5")}});
    const auto line = toJsonLine(value);
    const auto back = parseJson(line.toStdString());
    EXPECT_EQ(back["error"].toString(), controls);
    EXPECT_TRUE(line.contains("\\u0007")) << line;
}

TEST(Json, LongWhiteSpaceReadsAsShortWhiteSpaceAndErrorsKeepTheirPlace)
{
    // "~" marks every place white space may stand; runs of several lengths
    // around the length the reader passes over on its own.
    const std::string shape = R"(~{~"a"~:~[~1~,~-2.5e3~,~true~,~null~,~"x  y"~]~,~"b"~:~{~}~,~"c"~:~0~}~)";
    const auto withRuns = [&](std::size_t length) {
        // The newline and tab are there even for length 0, so a run holds 2 * (length / 2) + 2
        // characters: 2 for length 1, 62 for 61, 64 for both 62 and 63, and 66 for 64.
        const std::string run = std::string(length / 2, ' ') + "\n\t" + std::string(length / 2, '\r');
        std::string text;
        for (const char c : shape)
            text += c == '~' ? run : std::string(1, c);
        return text;
    };
    // The shortest runs give the reference. The two blanks inside "x  y" belong to the string and
    // must survive at each length.
    const auto expected = juce::JSON::toString(parseJson(withRuns(0)), true);
    for (const std::size_t length : { 1, 61, 62, 63, 64, 1000, 100000 })
        EXPECT_EQ(juce::JSON::toString(parseJson(withRuns(length)), true), expected) << length;

    expectRows({
        { "[1," + std::string(100, ' ') + "]", "Invalid JSON: unexpected ']' at line 1, column 104; expected a value" },
        { R"({"a":)" + std::string(100, '\n') + "  1 2}",
          "Invalid JSON: unexpected number literal at line 101, column 5; expected ',' or '}'" },
        { R"(["a",)" + std::string(200, ' ') + "\"b\x01\"]",
          "Invalid JSON: invalid string: control character U+0001 (SOH)* at line 1, column 208; last read: '\"b<U+0001>'" },
        // A byte order mark is skipped only at the very start.
        { std::string(100, ' ') + "\xEF\xBB\xBF{}", "Invalid JSON: invalid literal at line 1, column 101; last read: *" },
        { "{}" + std::string(100, '\n') + "x", "Invalid JSON: invalid literal at line 101, column 1; last read: *" },
    });
}
