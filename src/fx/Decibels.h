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
    const double samples = ms * 0.001 * sampleRate;
    if (!(samples > 0.0)) return 0.0;
    return std::exp(-1.0 / samples);
}

// Level of a linear amplitude in dB; the tiny offset keeps silence finite.
inline double levelDb(double amplitude) VORN_NONBLOCKING { return 20.0 * std::log10(amplitude + 1e-12); }

// A compression ratio that can be divided by: ratios of 0 or below mean "no
// compression" (1:1).
inline double usableRatio(double ratio) VORN_NONBLOCKING { return ratio > 0.0 ? ratio : 1.0; }

} // namespace vorn::fx
