#pragma once
// The "bounce" action: a mix document with hosted plug-ins rendered offline
// into a file, streamed block by block.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var bounce(const juce::var& request);
} // namespace vorn
