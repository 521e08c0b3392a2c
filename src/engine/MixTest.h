#pragma once
// The "mixtest" action: a mix document rendered offline into a channel-planar
// float file.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var mixtest(const juce::var& request);
} // namespace vorn
