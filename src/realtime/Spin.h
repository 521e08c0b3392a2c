#pragma once
// Busy waiting on the audio thread, for a wait known to be short (another
// thread in the middle of a bounded piece of work). The pause hint lets the
// other hyper-thread of the core run and saves power; every so often the
// waiter also gives its time slice away, so that on a busy machine the thread
// it waits for can run on this core.
#include "realtime/Sanctioned.h"

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vorn
{
inline void pauseHint() VORN_NONBLOCKING
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `done()` is true. sched_yield never blocks: the thread stays
// runnable and is back as soon as the scheduler comes round to it.
template <typename Done>
void spinUntil(Done&& done) VORN_NONBLOCKING
{
    for (unsigned spins = 1; !done(); ++spins)
    {
        pauseHint();
        if (spins % 256 == 0)
            runSanctioned([] { sched_yield(); });
    }
}
} // namespace vorn
