#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fx/Effect.h"

namespace vorn::fx {

// New effect for an exact (case-sensitive) name, or null when the name is
// unknown or the sample rate is not a positive number. Parameters are not set.
std::unique_ptr<Effect> create(const std::string& name, double sampleRate);

// Parameter keys of an effect in array order, or null for an unknown name.
// The list lives as long as the process.
const std::vector<std::string>* paramKeys(const std::string& name);

} // namespace vorn::fx
