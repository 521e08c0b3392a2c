#pragma once
// Automation on a fixed grid of the mix timeline: one value per 256 samples.
#include "realtime/Nonblocking.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vorn
{
struct EngineCurve
{
    static constexpr double step = 256.0;

    std::vector<float> values; // never empty once read

    // The value of the grid step holding mix position p (first step for p <= 0,
    // last step beyond the end).
    float stepped(double p) const VORN_NONBLOCKING;
    // Linear interpolation between the step holding p and the next one.
    float interpolated(double p) const VORN_NONBLOCKING;
};

// Curve values from a JSON array of 1 to 4194304 finite numbers, each clamped
// to [min, max]. Throws "Invalid automation curve", "Expected number: automation"
// or "Invalid automation value".
std::vector<float> readCurve(const juce::var& value, double min, double max);
} // namespace vorn
