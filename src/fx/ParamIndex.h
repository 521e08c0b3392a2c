#pragma once

#include "realtime/Nonblocking.h"

namespace vorn::fx {

// Converts a double parameter to an integer index by truncation toward zero;
// values outside [lowest, highest] (after truncation) give `fallback`.
inline int truncatedIndex(double value, int lowest, int highest, int fallback) VORN_NONBLOCKING
{
    if (!(value > lowest - 1.0 && value < highest + 1.0)) return fallback;
    return static_cast<int>(value);
}

} // namespace vorn::fx
