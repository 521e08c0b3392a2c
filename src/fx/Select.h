#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "realtime/Nonblocking.h"

namespace vorn::fx {

// x < y ? ifLess : otherwise, chosen by a comparison mask instead of a
// branch: level detectors choose their rise or fall coefficient by comparing
// with the signal, which on noisy material no branch predictor foresees.
// The value is exactly the chosen one (a NaN compares as not less).
inline double whenLess(double x, double y, double ifLess, double otherwise) VORN_NONBLOCKING
{
#if defined(__SSE2__)
    const __m128d less = _mm_cmplt_sd(_mm_set_sd(x), _mm_set_sd(y));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(less, _mm_set_sd(ifLess)), _mm_andnot_pd(less, _mm_set_sd(otherwise))));
#else
    return x < y ? ifLess : otherwise;
#endif
}

// std::max(a, b) (b when a < b, else a, so also a NaN a) without a branch:
// the peak of two channels of a noisy signal is as unforeseeable.
inline double larger(double a, double b) VORN_NONBLOCKING
{
#if defined(__SSE2__)
    // maxsd gives its first operand when that is greater, else its second.
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(b), _mm_set_sd(a)));
#else
    return a < b ? b : a;
#endif
}

// One step of a one-pole level follower with separate rise and fall
// coefficients: level x coef + target x (1 - coef), coef = riseCoef while
// the level is below the target. Both candidates are worked out and one is
// kept, so the comparison adds nothing to the chain from one level to the
// next; the value is exactly the chosen formula's.
inline double follow(double level, double target, double riseCoef, double fallCoef) VORN_NONBLOCKING
{
    const double rising = level * riseCoef + target * (1.0 - riseCoef);
    const double falling = level * fallCoef + target * (1.0 - fallCoef);
    return whenLess(level, target, rising, falling);
}

} // namespace vorn::fx
