#pragma once
// The one writer of JSON text: result lines, protocol lines and the requests
// the sandbox hands its children. Written by the program itself so that the
// text does not depend on the framework's version or the process's locale.
#include <juce_core/juce_core.h>

#include <string>

namespace vorn
{
// The value as JSON on one line: ", " between items, ": " after member names,
// members in their stored order. Strings are pure ASCII: JSON's short escapes
// for quote, backslash, \b \f \n \r \t, \u escapes (lower-case hex) for the
// other control characters, DEL and everything beyond ASCII (UTF-16
// surrogate pairs past U+FFFF). Numbers as jsonNumber writes them. What JSON
// cannot hold (nonfinite numbers, undefined, methods, binary data, objects
// that are not DynamicObjects) is written as null.
juce::String toJsonLine(const juce::var& value);

// A double as the shortest text that reads back to the same double, in one of
// two layouts: plain decimals with at least one fraction digit ("1536.0",
// "0.4000000059604645") for magnitudes between 1e-5 and 1e6, otherwise a
// mantissa with at least one fraction digit and a bare exponent ("1.0e21",
// "-1.5e-7"); zero as "0.0" or "-0.0". Nonfinite numbers are written "null".
std::string jsonNumber(double value);
} // namespace vorn
