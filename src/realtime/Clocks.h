#pragma once
// Clock readings for the audio thread. On Linux both clocks are read in user
// space (the vDSO), without a system call or a wait, so the readings are
// real-time safe; the library functions are simply not marked.
#include "realtime/Nonblocking.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace vorn
{
inline std::chrono::steady_clock::time_point steadyNow() VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    return std::chrono::steady_clock::now();
    VORN_UNCHECKED_END
}

// CLOCK_MONOTONIC, the clock of absolute deadlines such as sem_clockwait's:
// a step of the wall clock does not move it.
inline timespec monotonicNow() VORN_NONBLOCKING
{
    timespec now {};
    VORN_UNCHECKED_BEGIN
    clock_gettime(CLOCK_MONOTONIC, &now);
    VORN_UNCHECKED_END
    return now;
}

// Now + `milliseconds` on CLOCK_MONOTONIC: a deadline for the semaphore waits.
inline timespec monotonicIn(std::int64_t milliseconds) VORN_NONBLOCKING
{
    timespec now = monotonicNow();
    const std::int64_t nanos = now.tv_nsec + (milliseconds % 1000) * 1000000;
    now.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanos / 1000000000);
    now.tv_nsec = static_cast<long>(nanos % 1000000000);
    return now;
}
} // namespace vorn
