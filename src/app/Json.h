#pragma once
// The framework headers the request front end needs: JSON values, strings,
// files; and the one reader of JSON text that request files and protocol
// lines go through.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

namespace vorn
{
// Limits of parseJson, so that any text up to the 64 MiB file limit is read
// in linear time and bounded memory (docs/protocol.md states them).
struct JsonLimits
{
    int depth = 512;                        // nested arrays and objects
    int members = 1024;                     // distinct members of one object
    std::size_t names = 16384;              // distinct member names in one text
    std::size_t memoryBudget = 512u << 20;  // estimated bytes of the value tree
};

// Reads one JSON text (RFC 8259, UTF-8, nothing but white space after the
// value) into the framework's value tree: objects keep their members in
// document order (a repeated member keeps its first place and its last
// value), integers are stored exactly as 32- or 64-bit integers, other
// numbers as doubles (a number beyond the double range as an infinity, so a
// reader refuses it as out of range). Throws std::runtime_error with
// "Invalid JSON: " + reason, or "Strings must not contain NUL" for a string
// or member name holding U+0000.
juce::var parseJson(std::string_view text, const JsonLimits& limits = {});

// One protocol line (a command on standard input, a message from a child):
// its JSON object, or void when the line is not valid JSON or holds anything
// but an object. Such lines are ignored by every reader of lines.
juce::var parseObjectLine(std::string_view line);
} // namespace vorn
