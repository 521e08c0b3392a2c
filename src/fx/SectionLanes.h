#pragma once
// Several equalisers' chains of section pairs run side by side, each
// instance's two channels in two lanes of one vector register.
#include <array>
#include <cstddef>

#include "fx/Equalisers.h"

namespace vorn::fx {

// One chain's two channels in the two lanes of a vector, on any processor:
// the samples of the sections run in turn, for half the instructions. False,
// with nothing done, when a section's two channels are not both enabled or
// both disabled (the caller runs them one by one).
template <std::size_t N>
bool runChainInLanes(std::array<SectionPair, N>& chain, double gain, float* left, float* right,
                     int count) VORN_NONBLOCKING;

// Runs `instances` (1 to Effect::lockstepWidth) chains of N section pairs
// over `count` frames of their own channels, in place, then multiplies each
// chain's output by its gain. The chains' enabled flags must be the same
// section for section and channel for channel. Every lane does exactly the
// operations of Biquad::process in its order, so each chain gets the
// samples it would get alone. False, with nothing done, where the processor
// has no vectors wide enough to pay (AVX2): the caller runs them one by one.
template <std::size_t N>
bool runChainsInLanes(std::array<SectionPair, N>* const* chains, const double* gains, float* const* left,
                      float* const* right, int instances, int count) VORN_NONBLOCKING;

// The routines runChainsInLanes chooses from (the widest the processor
// has), each callable on its own so that every one can be checked: false,
// with nothing done, where the processor lacks its instructions.
enum class LaneRoutine { Avx512, Avx2 };
template <std::size_t N>
bool runChainsInLanesWith(LaneRoutine routine, std::array<SectionPair, N>* const* chains, const double* gains,
                          float* const* left, float* const* right, int instances, int count) VORN_NONBLOCKING;

} // namespace vorn::fx
