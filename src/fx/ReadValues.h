#pragma once

#include <string>

#include <juce_core/juce_core.h>

#include "fx/Effect.h"

namespace vorn {

// Parameter array of a built-in effect from a JSON object of key -> number.
// Members that are missing, not numbers or not keys of the effect leave 0.
// Throws "Unknown built-in effect" or "Nonfinite effect parameter".
fx::Params readValues(const std::string& name, const juce::var& params);

} // namespace vorn
