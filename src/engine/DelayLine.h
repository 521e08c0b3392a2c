#pragma once
// Stereo delay of a fixed whole number of samples, used to line up paths
// with different plug-in latencies.
#include "realtime/Nonblocking.h"

#include <cstdint>
#include <vector>

namespace vorn
{
struct DelayLine
{
    std::vector<float> left;
    std::vector<float> right;
    std::int64_t pos = 0;

    explicit DelayLine(std::int64_t length)
        : left(static_cast<std::size_t>(length), 0.0f), right(static_cast<std::size_t>(length), 0.0f)
    {
    }
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    std::int64_t length() const { return static_cast<std::int64_t>(left.size()); }

    // Delays n frames of both channels in place.
    void process(float* l, float* r, int n) VORN_NONBLOCKING
    {
        const auto size = static_cast<std::size_t>(length());
        auto p = static_cast<std::size_t>(pos);
        for (int k = 0; k < n; ++k)
        {
            const float outL = left[p];
            const float outR = right[p];
            left[p] = l[k];
            right[p] = r[k];
            l[k] = outL;
            r[k] = outR;
            if (++p == size)
                p = 0;
        }
        pos = static_cast<std::int64_t>(p);
    }
};
} // namespace vorn
