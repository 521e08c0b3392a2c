#pragma once

#include <cmath>

#include "fx/Nonblocking.h"

namespace vorn::fx {

// Linear amplitude factor of a level in dB.
inline double dbToGain(double db) VORN_NONBLOCKING { return std::pow(10.0, db / 20.0); }

// Coefficient of a one-pole follower v = coef * v + (1 - coef) * target with
// time constant `ms`; a time of 0 or less means "instant".
inline double timeCoef(double ms, double sampleRate) VORN_NONBLOCKING
{
    if (!(ms > 0.0)) return 0.0;
    return std::exp(-1.0 / (ms * 0.001 * sampleRate));
}

} // namespace vorn::fx
