#pragma once

#include <cmath>

#include "realtime/Nonblocking.h"

namespace vorn::fx {

// Phase accumulator of a low-frequency oscillator, in cycles.
struct Lfo
{
    double phase = 0.0;
    double increment = 0.0;

    Lfo() = default;
    Lfo(const Lfo&) = delete;
    Lfo& operator=(const Lfo&) = delete;

    void setRate(double rateHz, double sampleRate) VORN_NONBLOCKING { increment = rateHz / sampleRate; }

    // sin of the current phase plus an optional offset in cycles.
    double sine(double offsetCycles = 0.0) const VORN_NONBLOCKING
    {
        return std::sin(6.283185307179586 * (phase + offsetCycles));
    }

    // One subtraction only: a negative rate runs below 0 without wrapping.
    void advance() VORN_NONBLOCKING
    {
        phase += increment;
        if (phase >= 1.0) phase -= 1.0;
    }

    // The angles 2 pi x phase of the next `count` frames, advancing the
    // phase past them, so their sines can be computed together.
    void takeAngles(double* angles, int count) VORN_NONBLOCKING
    {
        for (int i = 0; i < count; ++i)
        {
            angles[i] = 6.283185307179586 * phase;
            advance();
        }
    }
};

} // namespace vorn::fx
