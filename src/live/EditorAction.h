#pragma once
// The "editor" action: a plug-in's editor in a native window, without audio;
// when the user closes it, the state is saved and the parameters reported.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var edit(const juce::var& request);
} // namespace vorn
