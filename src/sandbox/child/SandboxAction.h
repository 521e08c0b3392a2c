#pragma once
// The "sandbox" action: hosts one plug-in for a parent's client, with the
// audio through the shared block and commands on standard input.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
namespace sandbox
{
juce::var runSandbox(const juce::var& request);
} // namespace sandbox
} // namespace vorn
