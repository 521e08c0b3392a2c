#pragma once
// The few operations the audio thread is allowed that the real-time sanitizer
// would report: a try-lock that never waits, its unlock, and the atomic load
// of the snapshot pointer (whose library lock is held only for the copy).
#include "fx/Nonblocking.h"

#include <memory>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define VORN_RTSAN 1
#endif
#endif

namespace vorn
{
#ifdef VORN_RTSAN
using SanctionedScope = __rtsan::ScopedDisabler;
#else
struct SanctionedScope
{
};
#endif

// A try-lock never waits, so it is allowed on the audio thread.
inline bool tryLockFromAudio(std::mutex& mutex) VORN_NONBLOCKING
{
    [[maybe_unused]] SanctionedScope sanctioned;
    return mutex.try_lock();
}

// Releasing a lock the audio thread holds does not wait either.
inline void unlockFromAudio(std::mutex& mutex) VORN_NONBLOCKING
{
    [[maybe_unused]] SanctionedScope sanctioned;
    mutex.unlock();
}

} // namespace vorn
