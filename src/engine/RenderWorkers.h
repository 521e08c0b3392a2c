#pragma once
// Threads that take part of a block's work beside the thread rendering it.
//
// The rendering thread (the audio thread, or an offline render's) hands out
// one batch of tasks at a time with run(): it wakes the workers, takes tasks
// itself until none is left, and then waits only for the tasks a worker is
// in the middle of. It never waits for a lock, for a worker to wake up, or
// for a worker that has not started a task: a batch finishes on the calling
// thread alone if no worker comes. Tasks run under the audio thread's rules
// (VORN_NONBLOCKING) wherever they run.
#include "realtime/Nonblocking.h"

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace vorn
{
class RenderWorkers
{
public:
    // One task of a batch: `index` in [0, count), `lane` the thread it runs
    // on (0 the caller of run, 1 and up the workers), so that each thread
    // can use working storage of its own.
    using Task = void (*)(void* context, int index, int lane) VORN_NONBLOCKING;
    // What the calling thread does between its tasks and while it waits
    // for the workers' last ones: it is called again and again.
    using Between = void (*)(void* context) VORN_NONBLOCKING;

    RenderWorkers();
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    // Main thread, while no batch runs: starts `workers` threads (once),
    // named, each with its alternate signal stack. With `realtime` they take
    // real-time scheduling one step below the audio thread's priority once
    // it has called followPriority, where the system allows it.
    void start(int workers, bool realtime);
    // Audio thread: the priority it runs at (0: not real-time), which the
    // workers follow from their next batch on.
    void followPriority(int audioPriority) VORN_NONBLOCKING { audioPriorityToFollow.store(audioPriority); }
    // Threads a batch runs on, the caller of run included.
    int lanes() const { return static_cast<int>(threads.size()) + 1; }

    // Runs task(context, i, lane) for every i in [0, count) and returns when
    // all of them have ended; `between`, when given, runs on the calling
    // thread after each of its tasks and while it waits.
    void run(Task task, void* context, int count, Between between = nullptr) VORN_NONBLOCKING;

private:
    static constexpr std::uint32_t closed = 0xffffffffu;
    static constexpr std::chrono::microseconds spinWindow { 100 };
    // How long the calling thread spins for the workers' last tasks before it
    // sleeps until one of them ends.
    static constexpr std::chrono::microseconds finishSpin { 50 };

    void work(int lane, bool realtime);
    std::uint64_t generation() const;
    // Whether a batch newer than generation `known` is open or opens within
    // `window`, watched awake.
    bool openedAfter(std::uint64_t known, std::chrono::microseconds window) const;
    // Takes the next task of the current batch and runs it; false when the
    // batch has none left.
    bool runOne(int lane) VORN_NONBLOCKING;

    // The batch's generation (high half) and its next unclaimed index (low
    // half). A claim is a compare-exchange of the whole word, so a worker
    // that read the members of an older batch can never claim in a newer one.
    std::atomic<std::uint64_t> state { 0 };
    std::atomic<Task> task { nullptr };
    std::atomic<void*> context { nullptr };
    std::atomic<std::uint32_t> count { 0 };
    std::atomic<std::uint32_t> finished { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<int> audioPriorityToFollow { -1 }; // -1: not known yet
    std::atomic<bool> callerSleeps { false };       // the caller of run waits on `taskEnded`
    sem_t wake {};
    sem_t taskEnded {};
    std::vector<std::thread> threads;
};
} // namespace vorn
