#pragma once

#include <cmath>

#include "realtime/Nonblocking.h"

namespace vorn::fx {

// Linear amplitude factor of a level in dB: 10^(db / 20), through exp, which
// is several times faster than pow and runs per sample in level detectors.
inline double dbToGain(double db) VORN_NONBLOCKING { return std::exp(db * 0.11512925464970229); }

// Coefficient of a one-pole follower v = coef * v + (1 - coef) * target with
// time constant `ms`; a time of 0 or less means "instant".
inline double timeCoef(double ms, double sampleRate) VORN_NONBLOCKING
{
    const double samples = ms * 0.001 * sampleRate;
    if (!(samples > 0.0)) return 0.0;
    return std::exp(-1.0 / samples);
}

// 20 log10(x) in dB, computed as (20 / ln 10) ln(x), the faster logarithm.
inline double amplitudeDb(double amplitude) VORN_NONBLOCKING { return 8.685889638065035 * std::log(amplitude); }

// Level of a detector envelope in dB; the tiny offset keeps silence finite.
inline double levelDb(double envelope) VORN_NONBLOCKING { return amplitudeDb(envelope + 1e-12); }

// Tests of a detector envelope against a level given as a linear amplitude,
// used to skip the logarithm where its result cannot matter. The relative
// margin of 1e-9 (about 1e-8 dB) is far wider than the rounding of levelDb,
// so a frame that passes gets exactly what the full formula would give.
inline bool clearlyBelow(double envelope, double linearLevel) VORN_NONBLOCKING
{
    return envelope + 1e-12 < linearLevel * (1.0 - 1e-9);
}

inline bool clearlyAbove(double envelope, double linearLevel) VORN_NONBLOCKING
{
    return envelope + 1e-12 > linearLevel * (1.0 + 1e-9);
}

// A compression or expansion ratio that only ever attenuates: ratios below 1
// (0 and negative ones included) would turn a compressor or expander into an
// upward one with unbounded gain, so they mean "no change" (1:1).
inline double usableRatio(double ratio) VORN_NONBLOCKING { return ratio >= 1.0 ? ratio : 1.0; }

} // namespace vorn::fx
