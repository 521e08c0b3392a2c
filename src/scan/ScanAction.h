#pragma once
// The "scan" action: every plug-in module in the given folders, each examined
// in a child process of its own or answered from the cache.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var scanAction(const juce::var& request);
} // namespace vorn
