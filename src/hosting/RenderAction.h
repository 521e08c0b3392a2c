#pragma once
// The "render" action: one plug-in over a timeline, offline, into a raw file.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var renderAction(const juce::var& request);
} // namespace vorn
