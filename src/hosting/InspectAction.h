#pragma once
// The "inspect" action: the processors of a VST3 module or the plug-ins of an
// LV2 bundle, with the parameters of the first one.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var inspect(const juce::var& request);
} // namespace vorn
