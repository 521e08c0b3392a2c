#pragma once
// The "selftest" action: the built-in gain fixture through the offline render,
// every output sample checked.
// Main thread; returns the reply object or throws the error reply's message.
#include "app/Json.h"

namespace vorn
{
juce::var selftest();
} // namespace vorn
