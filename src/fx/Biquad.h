#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "realtime/Nonblocking.h"

namespace vorn::fx {

enum BiquadType : int { LowPass = 0, HighPass = 1, BandPass = 2, Notch = 3, Peak = 4, LowShelf = 5, HighShelf = 6 };

// One second-order section in transposed direct form II. A disabled section
// passes its input unchanged and keeps its state for when it is enabled again.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    bool enabled = false;

    Biquad() = default;
    Biquad(const Biquad&) = delete;
    Biquad& operator=(const Biquad&) = delete;

    double process(double x) VORN_NONBLOCKING
    {
        if (!enabled) return x;
        return step(x, z1, z2);
    }

    // One sample through the section with the state held elsewhere (a
    // loop's local copies of z1 and z2); process() is step(x, z1, z2).
    double step(double x, double& s1, double& s2) const VORN_NONBLOCKING
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    // process() of `count` samples in turn on a left and a right section,
    // both run in one pass so the processor overlaps the two filters'
    // sample-to-sample chains. Equal to process() up to rounding: the sums
    // are grouped so that only one multiply and one subtraction lie between
    // one output and the next,
    //     y[n] = (b0 x[n] + (b1 x[n-1] + s2[n-2])) - a1 y[n-1],
    // s2 being the second state (b2 x - a2 y), instead of the three
    // operations of the textbook order.
    static void processPair(Biquad& left, Biquad& right, const float* const in[2], double* const out[2], int count) VORN_NONBLOCKING
    {
        if (!left.enabled || !right.enabled)
        {
            for (int i = 0; i < count; ++i) out[0][i] = left.process(in[0][i]);
            for (int i = 0; i < count; ++i) out[1][i] = right.process(in[1][i]);
            return;
        }
        Runner l(left), r(right);
        for (int i = 0; i < count; ++i)
        {
            out[0][i] = l.step(left, in[0][i]);
            out[1][i] = r.step(right, in[1][i]);
        }
        l.store(left);
        r.store(right);
    }

    // process() of `count` samples in turn on a left and a right section,
    // both in one pass so the processor overlaps the two filters' chains;
    // the same results as process(), sample for sample. The input may be
    // float or double samples; out may be the input.
    template <class Sample>
    static void processBoth(Biquad& left, Biquad& right, const Sample* const in[2], double* const out[2], int count) VORN_NONBLOCKING
    {
        if (!left.enabled || !right.enabled)
        {
            for (int i = 0; i < count; ++i) out[0][i] = left.process(in[0][i]);
            for (int i = 0; i < count; ++i) out[1][i] = right.process(in[1][i]);
            return;
        }
        double l1 = left.z1, l2 = left.z2, r1 = right.z1, r2 = right.z2;
        for (int i = 0; i < count; ++i)
        {
            out[0][i] = left.step(in[0][i], l1, l2);
            out[1][i] = right.step(in[1][i], r1, r2);
        }
        left.z1 = l1;
        left.z2 = l2;
        right.z1 = r1;
        right.z2 = r2;
    }

    // processBoth() of `count` samples in place through several section
    // pairs in turn (each pair's output is the next one's input), all in one
    // pass, so that the sections' chains overlap too; the same results.
    template <std::size_t K>
    static void processBothThrough(std::array<Biquad, 2>* const (&pairs)[K], double* const io[2], int count) VORN_NONBLOCKING
    {
        bool allEnabled = true;
        for (const auto* pair : pairs) allEnabled = allEnabled && (*pair)[0].enabled && (*pair)[1].enabled;
        if (!allEnabled)
        {
            for (auto* pair : pairs) processBoth((*pair)[0], (*pair)[1], io, io, count);
            return;
        }
        double state[K][2][2];
        for (std::size_t k = 0; k < K; ++k)
            for (int c = 0; c < 2; ++c)
            {
                state[k][c][0] = (*pairs[k])[c].z1;
                state[k][c][1] = (*pairs[k])[c].z2;
            }
        for (int i = 0; i < count; ++i)
        {
            double l = io[0][i], r = io[1][i];
            for (std::size_t k = 0; k < K; ++k)
            {
                l = (*pairs[k])[0].step(l, state[k][0][0], state[k][0][1]);
                r = (*pairs[k])[1].step(r, state[k][1][0], state[k][1][1]);
            }
            io[0][i] = l;
            io[1][i] = r;
        }
        for (std::size_t k = 0; k < K; ++k)
            for (int c = 0; c < 2; ++c)
            {
                (*pairs[k])[c].z1 = state[k][c][0];
                (*pairs[k])[c].z2 = state[k][c][1];
            }
    }

    // Cookbook coefficients; the frequency is kept within 10 Hz .. 45 % of the
    // sample rate. Leaves the state and the enabled flag alone. Any type outside
    // BiquadType designs a pass-through.
    void design(int type, double frequency, double q, double gainDb, double sampleRate) VORN_NONBLOCKING
    {
        double f = std::fmin(frequency, 0.45 * sampleRate);
        if (!(f > 10.0)) f = 10.0;
        const double w0 = 6.283185307179586 * f / sampleRate;
        const double c = std::cos(w0);
        const double s = std::sin(w0);
        const double alpha = q > 0.05 ? s / (2.0 * q) : s / 0.1;
        // The gain terms only for the types that use them (the others are
        // redesigned per block by modulating effects): far beyond any useful
        // boost or cut, the gain is held so that A and 1/A stay finite.
        const bool gained = type == Peak || type == LowShelf || type == HighShelf;
        const double A = gained ? std::pow(10.0, std::fmax(-240.0, std::fmin(240.0, gainDb)) / 40.0) : 1.0;
        const double r = gained ? 2.0 * std::sqrt(A) * alpha : 0.0;

        double nb0 = 1.0, nb1 = 0.0, nb2 = 0.0, na0 = 1.0, na1 = 0.0, na2 = 0.0;
        switch (type)
        {
        case LowPass:
            nb0 = (1.0 - c) / 2.0; nb1 = 1.0 - c; nb2 = (1.0 - c) / 2.0;
            na0 = 1.0 + alpha; na1 = -2.0 * c; na2 = 1.0 - alpha;
            break;
        case HighPass:
            nb0 = (1.0 + c) / 2.0; nb1 = -(1.0 + c); nb2 = (1.0 + c) / 2.0;
            na0 = 1.0 + alpha; na1 = -2.0 * c; na2 = 1.0 - alpha;
            break;
        case BandPass:
            nb0 = alpha; nb1 = 0.0; nb2 = -alpha;
            na0 = 1.0 + alpha; na1 = -2.0 * c; na2 = 1.0 - alpha;
            break;
        case Notch:
            nb0 = 1.0; nb1 = -2.0 * c; nb2 = 1.0;
            na0 = 1.0 + alpha; na1 = -2.0 * c; na2 = 1.0 - alpha;
            break;
        case Peak:
            nb0 = 1.0 + alpha * A; nb1 = -2.0 * c; nb2 = 1.0 - alpha * A;
            na0 = 1.0 + alpha / A; na1 = -2.0 * c; na2 = 1.0 - alpha / A;
            break;
        case LowShelf:
            nb0 = A * ((A + 1.0) - (A - 1.0) * c + r);
            nb1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            nb2 = A * ((A + 1.0) - (A - 1.0) * c - r);
            na0 = (A + 1.0) + (A - 1.0) * c + r;
            na1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            na2 = (A + 1.0) + (A - 1.0) * c - r;
            break;
        case HighShelf:
            nb0 = A * ((A + 1.0) + (A - 1.0) * c + r);
            nb1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            nb2 = A * ((A + 1.0) + (A - 1.0) * c - r);
            na0 = (A + 1.0) - (A - 1.0) * c + r;
            na1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            na2 = (A + 1.0) - (A - 1.0) * c - r;
            break;
        default:
            b0 = 1.0; b1 = b2 = a1 = a2 = 0.0;
            return;
        }
        b0 = nb0 / na0; b1 = nb1 / na0; b2 = nb2 / na0;
        a1 = na1 / na0; a2 = na2 / na0;
    }

private:
    // The state of processPair(): q - a1 y is the first state.
    struct Runner
    {
        double q, y = 0.0, s2;
        explicit Runner(const Biquad& f) VORN_NONBLOCKING : q(f.z1), s2(f.z2) {}
        double step(const Biquad& f, double x) VORN_NONBLOCKING
        {
            y = (f.b0 * x + q) - f.a1 * y;
            q = f.b1 * x + s2;
            s2 = f.b2 * x - f.a2 * y;
            return y;
        }
        void store(Biquad& f) const VORN_NONBLOCKING
        {
            f.z1 = q - f.a1 * y;
            f.z2 = s2;
        }
    };
};

} // namespace vorn::fx
