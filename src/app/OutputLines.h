#pragma once
// Protocol lines on standard output. Each line is one JSON value serialised on
// one line; callers writing from several threads serialise their calls.
#include "app/Json.h"
#include "app/JsonWriter.h"

namespace vorn
{
// Writes "@@vorn " + JSON + line feed and flushes (engine events and replies).
void emit(const juce::var& value);

// Writes the result line: a line feed, the JSON, a line feed, then flushes.
void writeResultLine(const juce::var& reply);

namespace sandbox
{
// Writes "@@sbx " + JSON + line feed and flushes (sandbox process messages).
void say(const juce::var& value);
} // namespace sandbox
} // namespace vorn
