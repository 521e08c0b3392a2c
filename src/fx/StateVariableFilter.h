#pragma once

#include <cmath>

#include "fx/Biquad.h"
#include "realtime/Nonblocking.h"

namespace vorn::fx {

// Second-order low-pass, high-pass, band-pass (0 dB peak) or notch in the
// trapezoidal state-variable form. For fixed settings it has the transfer
// function of the cookbook section that Biquad::design gives for the same
// type, frequency and Q (both are the bilinear transform of one analogue
// prototype, prewarped at the frequency), so it differs from a Biquad only by
// rounding. Unlike the direct form, its states stay bounded when the
// frequency is swept, even near the top of the range: a filter whose cutoff
// moves with an oscillator uses this form.
struct StateVariableFilter
{
    int type = LowPass;
    double g = 0.0;  // tan(pi f / sampleRate)
    double k = 2.0;  // 1 / Q
    double a1 = 1.0, a2 = 0.0, a3 = 0.0;
    // The state update as one matrix step (see process()).
    double m11 = 1.0, m12 = 0.0, m21 = 0.0, m22 = 1.0, n1 = 0.0, n2 = 0.0;
    double s1 = 0.0, s2 = 0.0; // integrator states

    StateVariableFilter() = default;
    StateVariableFilter(const StateVariableFilter&) = delete;
    StateVariableFilter& operator=(const StateVariableFilter&) = delete;

    // The frequency and Q rules of Biquad::design: 10 Hz .. 45 % of the
    // sample rate, and Q at least 0.05. Types other than the four act as
    // low-pass. The states are kept.
    void design(int newType, double frequency, double q, double sampleRate) VORN_NONBLOCKING
    {
        double f = std::fmin(frequency, 0.45 * sampleRate);
        if (!(f > 10.0)) f = 10.0;
        type = newType == HighPass || newType == BandPass || newType == Notch ? newType : LowPass;
        g = std::tan(3.141592653589793 * f / sampleRate);
        k = q > 0.05 ? 1.0 / q : 20.0;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        m11 = 2.0 * a1 - 1.0;
        m12 = -2.0 * a2;
        m21 = 2.0 * a2;
        m22 = 1.0 - 2.0 * a3;
        n1 = 2.0 * a2;
        n2 = 2.0 * a3;
    }

    // The states advance by s1 = 2 band - s1 and s2 = 2 low - s2, written
    // out as one matrix step: the same values up to rounding, with three
    // operations between a state and its next value instead of five (that
    // chain, not the number of operations, limits the speed).
    double process(double x) VORN_NONBLOCKING { return step(x, s1, s2); }

    // process() of `count` samples in place on a left and a right filter of
    // the same type, in one pass with the states held locally, so that the
    // two filters' chains overlap; the same results.
    static void processPair(StateVariableFilter& left, StateVariableFilter& right, float* l, float* r, int count) VORN_NONBLOCKING
    {
        double l1 = left.s1, l2 = left.s2, r1 = right.s1, r2 = right.s2;
        for (int i = 0; i < count; ++i)
        {
            l[i] = static_cast<float>(left.step(l[i], l1, l2));
            r[i] = static_cast<float>(right.step(r[i], r1, r2));
        }
        left.s1 = l1;
        left.s2 = l2;
        right.s1 = r1;
        right.s2 = r2;
    }

private:
    double step(double x, double& t1, double& t2) const VORN_NONBLOCKING
    {
        const double v3 = x - t2;
        const double band = a1 * t1 + a2 * v3;
        const double low = t2 + a2 * t1 + a3 * v3;
        const double next1 = (m11 * t1 + m12 * t2) + n1 * x;
        t2 = (m21 * t1 + m22 * t2) + n2 * x;
        t1 = next1;
        switch (type)
        {
        case HighPass: return x - k * band - low;
        case BandPass: return k * band;
        case Notch: return x - k * band;
        default: return low;
        }
    }
};

} // namespace vorn::fx
