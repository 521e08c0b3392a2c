#pragma once

#include "realtime/Nonblocking.h"
#include "fx/ParamIndex.h"

namespace vorn::fx {

// Note lengths in beats for the "sync" index: off, 1/2, 1/4, dotted 1/4,
// 1/8, dotted 1/8, 1/8 triplet, 1/16.
inline constexpr double syncBeatTable[8] = { 0.0, 2.0, 1.0, 1.5, 0.5, 0.75, 0.3333333333333333, 0.25 };

// Note length in beats for a "sync" index; callers pass 0 .. 7.
inline double syncBeats(int index) VORN_NONBLOCKING { return index >= 0 && index <= 7 ? syncBeatTable[index] : 0.0; }

// Delay time in ms: the synced note length when "sync" (truncated) selects one,
// otherwise the free time. A tempo that is not positive also falls back to it.
inline double syncedTimeMs(double sync, double freeTimeMs, double tempo) VORN_NONBLOCKING
{
    if (!(tempo > 0.0)) return freeTimeMs;
    const double beats = syncBeats(truncatedIndex(sync, 0, 7, 0));
    return beats != 0.0 ? beats * 60000.0 / tempo : freeTimeMs;
}

} // namespace vorn::fx
