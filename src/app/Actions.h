#pragma once
// Entry points of the actions the dispatch table calls. Each returns the
// reply object or throws a runtime error whose message becomes the error reply.
#include "app/Json.h"

namespace vorn
{
// The "status" reply: what this host supports.
juce::var statusReply();
juce::var inspect(const juce::var& request);
juce::var renderAction(const juce::var& request);
juce::var edit(const juce::var& request);
juce::var preview(const juce::var& request);
juce::var runEngine(const juce::var& request);
juce::var fxtest(const juce::var& request);
juce::var mixtest(const juce::var& request);
juce::var selftest();
juce::var scanAction(const juce::var& request);

namespace sandbox
{
juce::var runSandbox(const juce::var& request);
} // namespace sandbox
} // namespace vorn
