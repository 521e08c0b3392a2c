#pragma once
#include "app/Json.h"

namespace vorn
{
// Calls the action named by the request's "action" member.
juce::var execute(const juce::var& request);

// The "status" reply: what this host supports.
juce::var statusReply();
} // namespace vorn
