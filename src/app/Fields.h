#pragma once
// Validating readers for request, command and message members. Every failure
// is a std::runtime_error whose message names the offending member.
#include "app/Json.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>

namespace vorn
{
// Throws `message` when `condition` is false.
void require(bool condition, const char* message);

// A new JSON object with the members in the given order.
juce::var object(std::initializer_list<std::pair<const char*, juce::var>> pairs);

// Copy of a member of a JSON object (null included).
juce::var field(const juce::var& container, const char* name);

// True when the value is a JSON object with the member (null counts as present).
bool has(const juce::var& container, const char* name);

// The elements of a JSON array; none for any other value.
const juce::Array<juce::var>& arrayOrNone(const juce::var& value);

// A nonempty string member without NUL characters.
juce::String text(const juce::var& container, const char* name);

// A finite number member within [min, max].
double number(const juce::var& container, const char* name, double min, double max);

// An element of the array member `arrayName` that must be a JSON number
// (strings, booleans, null, arrays and objects fail as `number` does); its
// range is the caller's to check.
double numberElement(const juce::var& element, const char* arrayName);

// A whole number member within [min, max]; 2.0 reads as 2.
std::int64_t integer(const juce::var& container, const char* name, std::int64_t min, std::int64_t max);

// A member that must be true or false ("Expected true or false: " + name);
// `absent` when there is no such member.
bool flag(const juce::var& container, const char* name, bool absent);

// File-system path from the text's UTF-8 bytes; a relative one is taken in
// the folder the process started in (WorkingFolder.h).
std::filesystem::path path(const juce::String& text);

// True when both paths name one file, also when neither exists yet and they
// spell the same location in any letter case.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);
} // namespace vorn
