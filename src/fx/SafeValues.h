#pragma once

#include <algorithm>

#include "fx/Decibels.h"
#include "fx/Nonblocking.h"

namespace vorn::fx {

// dbToGain for gains that are multiplied and divided by: levels beyond
// +-600 dB are held there, so the factor is never 0 or infinite.
inline double boundedGain(double db) VORN_NONBLOCKING { return dbToGain(std::clamp(db, -600.0, 600.0)); }

// A feedback factor held within -1 .. 1, so a loop cannot run away.
inline double loopFeedback(double factor) VORN_NONBLOCKING { return std::clamp(factor, -1.0, 1.0); }

} // namespace vorn::fx
