#pragma once

#include <array>
#include <cstdint>

#include "realtime/Nonblocking.h"

namespace vorn::fx {

// Parameter values in the order of the effect's key list; unused positions are 0.
using Params = std::array<double, 16>;

// A built-in stereo effect. Not thread-safe: one thread at a time calls
// setParams, process and takeReduction, all of which are real-time safe.
class Effect
{
public:
    Effect() = default;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    virtual ~Effect() = default;

    // Recomputes derived coefficients; running state is kept.
    virtual void setParams(const Params& values, double tempo) VORN_NONBLOCKING = 0;

    // Processes count frames in place; the key (side-chain) pointers may be null.
    virtual void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING = 0;

    // Largest gain reduction in dB since the previous call; resets it.
    virtual double takeReduction() VORN_NONBLOCKING { return 0.0; }

    // Instances of one nonzero shape (one class, the same structure) can run
    // a block side by side through processTogether, each in vector lanes of
    // its own; 0 for an instance that runs alone.
    virtual std::uint32_t lockstepShape() const VORN_NONBLOCKING { return 0; }

    // process() of `count` frames for up to lockstepWidth instances of this
    // one's shape at once (this one among them), without keys; every
    // instance gets the samples its own process() would give.
    virtual void processTogether(Effect* const* instances, float* const* left, float* const* right, int instanceCount,
                                 int count) VORN_NONBLOCKING
    {
        for (int i = 0; i < instanceCount; ++i) instances[i]->process(left[i], right[i], count, nullptr, nullptr);
    }

    static constexpr int lockstepWidth = 4;
};

// Running maximum of per-frame gain reduction, taken and cleared by the meter.
struct ReductionMeter
{
    double value = 0.0;

    void raise(double db) VORN_NONBLOCKING
    {
        if (db > value) value = db;
    }

    double take() VORN_NONBLOCKING
    {
        const double v = value;
        value = 0.0;
        return v;
    }
};

} // namespace vorn::fx
