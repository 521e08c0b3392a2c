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
void expArray(const double* in, double* out, int count) VORN_NONBLOCKING;
void logArray(const double* in, double* out, int count) VORN_NONBLOCKING;

// floor of each value, exactly as std::floor, several values per instruction
// where the processor has SSE4.1.
void floorArray(const double* in, double* out, int count) VORN_NONBLOCKING;

// The largest |samples[i]| for i in 0 .. count - 1, 0 for none; NaN values
// are passed over. Sixteen values a step in four running maxima: a meter
// measures every track of every block.
float peakMagnitude(const float* samples, int count) VORN_NONBLOCKING;

// destination[i] = destination[i] + source[i] x gain for i in 0 .. count - 1,
// rounded as those two steps are (never fused into one), so the sums are
// those of any plain loop; eight values a step where the processor has AVX2.
void addScaled(float* destination, const float* source, float gain, int count) VORN_NONBLOCKING;

// A left and a right value, passed and returned in registers.
struct StereoValue
{
    double left, right;
};

// tanh of a left and a right value at once, through the routine of
// tanhArray: the one call per frame of a loop too short for arrays, where
// the values go in and out in registers.
StereoValue tanhPair(StereoValue x) VORN_NONBLOCKING;
// tanhPair of two pairs at once (one call where four lanes are at hand);
// each value is the one tanhPair gives.
void tanhPairs(StereoValue& a, StereoValue& b) VORN_NONBLOCKING;

} // namespace vorn::fx
