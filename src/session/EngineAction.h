#pragma once
// The "engine" action: a long-lived session that plays mixes on the audio
// device, driven by command lines on standard input.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var runEngine(const juce::var& request);
} // namespace vorn
