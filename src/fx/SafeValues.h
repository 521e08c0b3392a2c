#pragma once

#include <algorithm>

#include "fx/Decibels.h"
#include "realtime/Nonblocking.h"

namespace vorn::fx {

// dbToGain for gains that are multiplied and divided by: levels beyond
// +-600 dB are held there, so the factor is never 0 or infinite.
inline double boundedGain(double db) VORN_NONBLOCKING { return dbToGain(std::clamp(db, -600.0, 600.0)); }

// Largest feedback factor of any loop. Strictly below 1: a loop whose gain
// reaches 1 keeps adding its input (noise grows without end, a constant
// grows linearly), so 0.99 is as close to "infinite repeats" as stays bounded.
constexpr double maxLoopFeedback = 0.99;

// A feedback factor held within -0.99 .. 0.99, so a loop cannot run away.
inline double loopFeedback(double factor) VORN_NONBLOCKING { return std::clamp(factor, -maxLoopFeedback, maxLoopFeedback); }

// An attenuation in dB: negative values (which would boost) act as 0.
inline double attenuationDb(double db) VORN_NONBLOCKING { return db > 0.0 ? db : 0.0; }

} // namespace vorn::fx
