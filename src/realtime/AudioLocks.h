#pragma once
// Locks on the audio thread. The thread never waits for a lock that another
// thread may hold for long: it tries, skips the work when the lock is busy,
// and repeats it at a later block. The one exception is a lock whose every
// other holder keeps it for a short, bounded piece of work (the sandbox
// child's processing lock), which lockBrieflyFromAudio takes.
#include "realtime/Sanctioned.h"

#include <mutex>

namespace vorn
{
// True when the lock was free and is now held; never waits.
inline bool tryLockFromAudio(std::mutex& mutex) VORN_NONBLOCKING
{
    return runSanctioned([&] { return mutex.try_lock(); });
}

// Releases a lock the audio thread holds; it does not wait either.
inline void unlockFromAudio(std::mutex& mutex) VORN_NONBLOCKING
{
    runSanctioned([&] { mutex.unlock(); });
}

// Waits for a lock that other threads hold only briefly. Released with
// unlockFromAudio.
inline void lockBrieflyFromAudio(std::mutex& mutex) VORN_NONBLOCKING
{
    runSanctioned([&] { mutex.lock(); });
}
} // namespace vorn
