#pragma once
// The one policy for threads this program starts to do real-time work
// beside an audio thread (render workers, a sandbox's audio thread) and for
// the helpers that share a job's cores (asset readers):
// - each has a name (seen in the crash report, top and debuggers) and an
//   alternate signal stack, so the crash report covers it;
// - a real-time one runs first-in-first-out one step below the audio thread
//   it serves, never at an absolute level: the device's audio thread already
//   sits below the sound server's, so nothing here rises above the server;
// - no more of them than the cores the process may use (its CPU affinity).
// Where the system refuses real-time scheduling (no permission), a thread
// keeps normal scheduling and works the same, with less protection from load.
#include "realtime/Nonblocking.h"
#include "realtime/SignalStack.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace vorn
{
// Cores the calling thread may run on (the process's affinity, inherited by
// its threads), at least 1. Any thread but the audio thread.
inline int usableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        return std::max(1, CPU_COUNT(&cores));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Threads to run `asked` parts of a job on at once: never more than the cores.
inline int threadsForCores(int asked)
{
    return std::clamp(asked, 1, usableCores());
}

// The first-in-first-out priority of the calling thread, 0 when it does not
// run first-in-first-out. A system call that never waits: the audio thread
// may read its own.
inline int realtimePriorityOfThisThread() VORN_NONBLOCKING
{
    int policy = 0;
    sched_param priority {};
    VORN_UNCHECKED_BEGIN
    const int failed = pthread_getschedparam(pthread_self(), &policy, &priority);
    VORN_UNCHECKED_END
    return failed == 0 && policy == SCHED_FIFO ? priority.sched_priority : 0;
}

// The priority of a thread that serves an audio thread of priority `audio`:
// one below it (the lowest first-in-first-out level at least), 0 (normal
// scheduling) when the audio thread is not real-time.
constexpr int priorityBelow(int audio)
{
    return audio <= 0 ? 0 : std::max(1, audio - 1);
}

// Gives the calling thread first-in-first-out `priority`, or normal
// scheduling for 0. A system call that never waits. False when refused.
inline bool useRealtimePriority(int priority) VORN_NONBLOCKING
{
    sched_param value {};
    value.sched_priority = priority;
    VORN_UNCHECKED_BEGIN
    const int failed = pthread_setschedparam(pthread_self(), priority > 0 ? SCHED_FIFO : SCHED_OTHER, &value);
    VORN_UNCHECKED_END
    return failed == 0;
}

// Set up at the top of a started thread, before its work, and kept for its
// life: names the thread (at most 15 characters are kept) and gives it its
// alternate signal stack.
class WorkerThread
{
public:
    explicit WorkerThread(const char* name) { pthread_setname_np(pthread_self(), name); }

private:
    SignalStack stack;
};
} // namespace vorn
