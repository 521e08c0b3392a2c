#pragma once
// Real-time scheduling for a thread that does audio work: first-in-first-out
// at ten below the highest priority, which leaves room for the system's own
// audio threads. Where the system refuses (no permission), the thread keeps
// normal scheduling and works the same, only with less protection from load.
#include <pthread.h>
#include <sched.h>

namespace vorn
{
inline void tryRealtimeScheduling()
{
    sched_param priority {};
    const int highest = sched_get_priority_max(SCHED_FIFO);
    priority.sched_priority = highest - 10 > 0 ? highest - 10 : 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}
} // namespace vorn
