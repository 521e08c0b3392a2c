#pragma once

#include "realtime/Nonblocking.h"

namespace vorn::fx {

// Transcendental functions of whole arrays of doubles: out[i] = f(in[i]) for
// i in 0 .. count - 1 (in and out may be the same array). Computed directly,
// two values at a time, by the vector variants of the system's math library
// where it has them (glibc's libmvec on x86-64: results within a few units
// in the last place of the scalar functions), otherwise by the scalar ones.
// Every element goes through the same routine whatever its position, so the
// results do not depend on how a signal is cut into arrays. tanh is computed
// from the vector expm1 (tanh x = e / (e + 2), e = expm1(2 x)), within a few
// units in the last place of the scalar tanh.
void sinArray(const double* in, double* out, int count) VORN_NONBLOCKING;
void cosArray(const double* in, double* out, int count) VORN_NONBLOCKING;
void tanArray(const double* in, double* out, int count) VORN_NONBLOCKING;
void tanhArray(const double* in, double* out, int count) VORN_NONBLOCKING;
void exp2Array(const double* in, double* out, int count) VORN_NONBLOCKING;

} // namespace vorn::fx
