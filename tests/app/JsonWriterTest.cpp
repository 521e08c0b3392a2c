// The program's own JSON writer: the same text on every framework version,
// numbers that read back to the same double, escapes that keep every line
// pure ASCII and valid JSON.
#include "app/Fields.h"
#include "app/Json.h"
#include "app/JsonWriter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace vorn;

namespace
{
juce::var array(std::initializer_list<juce::var> items)
{
    return juce::Array<juce::var>(items);
}

juce::var utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

double readBack(const std::string& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
    return value;
}
} // namespace

TEST(JsonWriter, WritesEachValueAsItsExactText)
{
    const juce::int64 int64Max = std::numeric_limits<juce::int64>::max();
    const juce::int64 int64Min = std::numeric_limits<juce::int64>::min();
    const struct
    {
        juce::var value;
        const char* text;
    } rows[] = {
        // Numbers: plain decimals between 1e-5 and 1e6, otherwise mantissa
        // and bare exponent; always a fraction digit.
        {0.4000000059604645, "0.4000000059604645"},  // a float's 0.4, as selftest's peak
        {1536.0, "1536.0"},
        {48000.0, "48000.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.007, "0.007"},
        {123.456, "123.456"},
        {1.0 / 3.0, "0.3333333333333333"},
        {999999.5, "999999.5"},
        {2e-5, "0.00002"},
        {1e-5, "1.0e-5"},
        {1e-7, "1.0e-7"},
        {-1.5e-7, "-1.5e-7"},
        {1e6, "1.0e6"},
        {-1e6, "-1.0e6"},
        {12345678901.0, "1.2345678901e10"},
        {1e21, "1.0e21"},
        {1.25e-300, "1.25e-300"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        // Where the default build's 16 digits do not read back as the same
        // double, the shortest text that does.
        {0.1 + 0.2, "0.30000000000000004"},
        {DBL_MAX, "1.7976931348623157e308"},
        {4.9406564584124654e-324, "5.0e-324"},
        // JSON has no nonfinite numbers.
        {std::nan(""), "null"},
        {HUGE_VAL, "null"},
        {-HUGE_VAL, "null"},
        // Integers, exact.
        {0, "0"},
        {-2147483647 - 1, "-2147483648"},
        {juce::var(int64Max), "9223372036854775807"},
        {juce::var(int64Min), "-9223372036854775808"},
        {true, "true"},
        {false, "false"},
        {juce::var(), "null"},
        {juce::var::undefined(), "null"},
        // Strings: JSON's short escapes, \u for the other controls, DEL and
        // all beyond ASCII (surrogate pairs past U+FFFF); "/" stays as it is.
        {"say \"hi\" \\ / ok", R"("say \"hi\" \\ / ok")"},
        {"\x01\x07\b\t\n\x0B\f\r\x1B\x1F\x7F", R"("\u0001\u0007\b\t\n\u000b\f\r\u001b\u001f\u007f")"},
        {utf8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBF"), R"("\u00e9t\u00e9 \u20ac \uffff")"},
        {utf8("\xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF"), R"("\ud83c\udfb5 \udbff\udfff")"},
        {"", R"("")"},
        // Arrays and objects: ", " between items, ": " after names, members
        // in their stored order, names escaped as strings.
        {array({}), "[]"},
        {object({}), "{}"},
        {array({1, 2.5, "x", array({array({})}), juce::var()}), R"([1, 2.5, "x", [[]], null])"},
        {object({{"z", 1}, {"a", object({{"list", array({true, object({})})}})}, {"\xC3\xA9\t", 0.5}}),
         R"({"z": 1, "a": {"list": [true, {}]}, "\u00e9\t": 0.5})"},
    };
    for (const auto& row : rows)
    {
        const auto line = toJsonLine(row.value);
        EXPECT_EQ(line.toStdString(), row.text);
        EXPECT_EQ(toJsonLine(parseJson(line.toStdString())), line) << "not read back: " << row.text;
    }
}

TEST(JsonWriter, EveryFiniteDoubleReadsBackExactlyInAtMostSeventeenDigits)
{
    // Random bit patterns cover every exponent; random magnitudes between
    // 1e-6 and 1e7 cover the plain-decimal layout and both of its borders.
    std::mt19937_64 random(16);
    std::uniform_real_distribution<double> decade(-6.0, 7.0);
    for (int i = 0; i < 200000; ++i)
    {
        double value;
        if (i % 2 == 0)
        {
            const auto pattern = random();
            std::memcpy(&value, &pattern, sizeof value);
        }
        else
            value = ((random() & 1u) != 0 ? -1.0 : 1.0) * std::pow(10.0, decade(random));
        const auto text = jsonNumber(value);
        if (!std::isfinite(value))
        {
            EXPECT_EQ(text, "null");
            continue;
        }
        const auto back = readBack(text);
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
        const auto mantissa = text.substr(0, text.find('e'));
        const auto first = mantissa.find_first_of("123456789");
        const auto last = mantissa.find_last_of("123456789");
        if (first == std::string::npos)
            continue; // zero
        const auto span = mantissa.substr(first, last - first + 1);
        const auto significant = span.size() - (span.find('.') == std::string::npos ? 0 : 1);
        ASSERT_LE(significant, 17u) << text;
    }
}
