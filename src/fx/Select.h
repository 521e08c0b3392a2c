#pragma once

#include <cstdint>
#include <cstring>

#include "fx/Nonblocking.h"

namespace vorn::fx {

// `ifTrue` when the condition holds, else `ifFalse`, chosen by a bit mask
// instead of a branch: level detectors choose their rise or fall
// coefficient by comparing with the signal, which on noisy material no
// branch predictor foresees. The value is exactly the chosen one.
inline double select(bool condition, double ifTrue, double ifFalse) VORN_NONBLOCKING
{
    std::uint64_t a, b;
    std::memcpy(&a, &ifTrue, sizeof a);
    std::memcpy(&b, &ifFalse, sizeof b);
    const std::uint64_t mask = std::uint64_t(0) - std::uint64_t(condition);
    const std::uint64_t chosen = (a & mask) | (b & ~mask);
    double out;
    std::memcpy(&out, &chosen, sizeof out);
    return out;
}

} // namespace vorn::fx
