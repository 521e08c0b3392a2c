#pragma once
#include "app/Json.h"

namespace vorn
{
// Calls the action named by the request's "action" member.
juce::var execute(const juce::var& request);

// True for the actions that load no plug-in and open no window ("status",
// "fxtest", "scan"): they need neither the window system nor the GUI message thread,
// and start faster without them.
bool runsOwnCodeOnly(const juce::var& request);
} // namespace vorn
