#pragma once
// Impulse signals and simple analysis for testing delays and pitch.

#include <cmath>
#include <utility>
#include <vector>

#include "EffectHarness.h"

namespace vorn::fx::test {

// Silence with one sample of `left` and `right` at frame 0.
inline Stereo impulse(int frames, double left = 1.0, double right = 1.0)
{
    Stereo s = constant(0, 0, frames);
    s.left[0] = float(left);
    s.right[0] = float(right);
    return s;
}

// (frame, value) of every sample whose magnitude is above `threshold`.
inline std::vector<std::pair<int, double>> peaks(const std::vector<float>& samples, double threshold = 1e-6)
{
    std::vector<std::pair<int, double>> found;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold) found.emplace_back(int(i), samples[i]);
    return found;
}

// Amplitude of the component at `frequency` (Goertzel), over frames from .. end.
inline double toneLevel(const std::vector<float>& samples, double frequency, int from, double sampleRate = rate)
{
    const double w = 6.283185307179586 * frequency / sampleRate;
    const double coef = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i)
    {
        const double s0 = samples[i] + coef * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coef * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size() - from);
}

} // namespace vorn::fx::test
