/*
 * Turns a value tree into JSON text by appending to one std::string that is passed down by
 * reference. appendValue chooses the form from the value's type and calls itself for array items
 * and member values, so deep nesting costs native stack here. Member names take the same escaping
 * path as string values, and doubles take the same path as jsonNumber, so both entry points spell
 * a number alike. Nothing is kept between calls.
 */
#include "app/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace vorn
{
namespace
{
void appendHexEscape(std::string& out, std::uint32_t unit)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xFu];
}

void appendString(std::string& out, const juce::String& text)
{
    out += '"';
    // Each step takes one whole code point, not a byte, which is what lets the default case choose
    // between one escape and a surrogate pair.
    for (auto c = text.getCharPointer(); !c.isEmpty();)
    {
        const auto code = static_cast<std::uint32_t>(c.getAndAdvance());
        switch (code)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (code >= 0x20 && code < 0x7F)
                    out += static_cast<char>(code);
                else if (code < 0x10000)
                    appendHexEscape(out, code);
                else if (code <= 0x10FFFF)
                {
                    appendHexEscape(out, 0xD800u + ((code - 0x10000u) >> 10));
                    appendHexEscape(out, 0xDC00u + ((code - 0x10000u) & 0x3FFu));
                }
                else
                    appendHexEscape(out, 0xFFFD); // not a Unicode character
        }
    }
    out += '"';
}

// Appends ".0" when the digits have no fraction.
void appendWithFraction(std::string& out, const char* begin, const char* end)
{
    out.append(begin, end);
    if (std::find(begin, end, '.') == end)
        out += ".0";
}

void appendNumber(std::string& out, double value)
{
    if (!std::isfinite(value))
    {
        out += "null";
        return;
    }
    // to_chars without a precision gives the shortest digits that read back exactly and ignores
    // the locale, so the point is always '.'. The longest fixed text here is 24 characters: sign,
    // "0.", four zeros and 17 digits.
    char buffer[64];
    const auto magnitude = std::abs(value);
    // Both bounds are exclusive: 1e6 is written "1.0e6". Zero fails the lower one and takes the
    // scientific path.
    if (magnitude > 1.0e-5 && magnitude < 1.0e6)
    {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
        appendWithFraction(out, buffer, end);
        return;
    }
    // Scientific: "d[.ddd]e[+-]xx" becomes "d.ddd" + "e" + exponent without
    // "+" or leading zeros; an exponent of zero (only for zero) is left out.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const auto e = std::find(buffer, end, 'e');
    appendWithFraction(out, buffer, e);
    auto digit = e + 1;
    const bool negative = digit < end && *digit == '-';
    if (digit < end && (*digit == '-' || *digit == '+'))
        ++digit;
    while (digit < end && *digit == '0')
        ++digit;
    // Zero arrives as "0e+00": the mantissa became "0.0" and no exponent digits remain. 1e21
    // arrives as "1e+21" and leaves "21".
    if (digit == end)
        return;
    out += negative ? "e-" : "e";
    out.append(digit, end);
}

template <typename Integer>
void appendInteger(std::string& out, Integer value)
{
    // The longest 64-bit integer has 20 characters with its sign; to_chars adds no terminator, so
    // the returned end sets the length.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void appendValue(std::string& out, const juce::var& value)
{
    if (value.isString())
        appendString(out, value.toString());
    else if (value.isBool())
        out += static_cast<bool>(value) ? "true" : "false";
    else if (value.isInt())
        appendInteger(out, static_cast<int>(value));
    else if (value.isInt64())
        appendInteger(out, static_cast<juce::int64>(value));
    else if (value.isDouble())
        appendNumber(out, static_cast<double>(value));
    else if (const auto* array = value.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ", ";
            appendValue(out, array->getReference(i));
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        const auto& members = object->getProperties();
        for (int i = 0; i < members.size(); ++i)
        {
            if (i > 0)
                out += ", ";
            appendString(out, members.getName(i).toString());
            out += ": ";
            appendValue(out, members.getValueAt(i));
        }
        out += '}';
    }
    else
        out += "null";
}
} // namespace

std::string jsonNumber(double value)
{
    std::string text;
    appendNumber(text, value);
    return text;
}

juce::String toJsonLine(const juce::var& value)
{
    std::string text;
    appendValue(text, value);
    // Pure ASCII, so the bytes are already the string's UTF-8.
    return juce::String(juce::CharPointer_UTF8(text.data()), text.size());
}
} // namespace vorn
