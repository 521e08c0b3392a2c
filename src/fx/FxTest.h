#pragma once
// The "fxtest" action: one built-in effect over a channel-planar sample file.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var fxtest(const juce::var& request);
} // namespace vorn
