#pragma once
// The "preview" action: a timeline looped through a chain of plug-ins on the
// default audio device, with the edited member's editor and transport buttons.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var preview(const juce::var& request);
} // namespace vorn
