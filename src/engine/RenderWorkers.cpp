#include "engine/RenderWorkers.h"

#include "realtime/Clocks.h"
#include "realtime/Sanctioned.h"
#include "realtime/Spin.h"
#include "realtime/Threads.h"

#include <algorithm>

namespace vorn
{
namespace
{
constexpr std::uint64_t batchState(std::uint64_t generation, std::uint32_t next)
{
    return (generation << 32) | next;
}
} // namespace

RenderWorkers::RenderWorkers()
{
    sem_init(&wake, 0, 0);
    sem_init(&taskEnded, 0, 0);
}

RenderWorkers::~RenderWorkers()
{
    stopping.store(true);
    for (std::size_t i = 0; i < threads.size(); ++i)
        sem_post(&wake);
    for (auto& thread : threads)
        thread.join();
    sem_destroy(&wake);
    sem_destroy(&taskEnded);
}

void RenderWorkers::start(int workers, bool realtime)
{
    if (!threads.empty())
        return;
    for (int lane = 1; lane <= workers; ++lane)
        threads.emplace_back([this, lane, realtime] {
            const WorkerThread setup("vorn-render");
            work(lane, realtime);
        });
}

std::uint64_t RenderWorkers::generation() const
{
    return state.load(std::memory_order_acquire) >> 32;
}

bool RenderWorkers::openedAfter(std::uint64_t known, std::chrono::microseconds window) const
{
    const auto until = steadyNow() + window;
    do
    {
        if (generation() != known)
            return true;
        pauseHint();
    } while (steadyNow() < until);
    return false;
}

void RenderWorkers::work(int lane, bool realtime)
{
    auto known = generation();
    int followed = -1;
    while (!stopping.load())
    {
        // A worker the audio thread waits for must not be the one a busy
        // machine leaves waiting, nor take the core from the audio thread.
        if (const int audio = audioPriorityToFollow.load(); realtime && audio != followed)
        {
            useRealtimePriority(priorityBelow(audio));
            followed = audio;
        }
        // Blocks follow each other closely in an offline render: waiting a
        // moment awake for the next batch saves waking a sleeping core for
        // each of them. Its wake-up signal, posted anyway, is taken back.
        if (openedAfter(known, spinWindow))
        {
            sem_trywait(&wake);
        }
        else
        {
            // Bounded, so that a worker notices the end even without a wake-up.
            const auto deadline = monotonicIn(200);
            if (sem_clockwait(&wake, CLOCK_MONOTONIC, &deadline) != 0)
                continue;
        }
        known = generation();
        while (runOne(lane))
        {
        }
    }
}

bool RenderWorkers::runOne(int lane) VORN_NONBLOCKING
{
    auto seen = state.load(std::memory_order_acquire);
    for (;;)
    {
        const auto next = static_cast<std::uint32_t>(seen);
        // The members are published before the state that opens their batch
        // and closed off before they change; if they changed since `seen`
        // was read, the exchange below fails.
        const auto total = count.load(std::memory_order_acquire);
        const auto claimed = task.load(std::memory_order_acquire);
        void* const argument = context.load(std::memory_order_acquire);
        if (next == closed || next >= total)
            return false;
        if (state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            claimed(argument, static_cast<int>(next), lane);
            finished.fetch_add(1);
            // Posting never waits; the caller re-reads `finished` on waking.
            if (lane != 0 && callerSleeps.load())
                runSanctioned([this] { sem_post(&taskEnded); });
            return true;
        }
    }
}

void RenderWorkers::run(Task newTask, void* newContext, int newCount, Between between) VORN_NONBLOCKING
{
    if (newCount <= 0)
        return;
    const auto betweenTasks = [&]() VORN_NONBLOCKING {
        if (between != nullptr)
            between(newContext);
    };
    if (threads.empty())
    {
        for (int i = 0; i < newCount; ++i)
        {
            newTask(newContext, i, 0);
            betweenTasks();
        }
        return;
    }

    // Close the last batch before its members change, then open the next.
    const auto last = generation();
    state.store(batchState(last, closed), std::memory_order_release);
    task.store(newTask, std::memory_order_release);
    context.store(newContext, std::memory_order_release);
    count.store(static_cast<std::uint32_t>(newCount), std::memory_order_release);
    finished.store(0, std::memory_order_release);
    state.store(batchState(last + 1, 0), std::memory_order_release);

    // Posting never waits: it wakes a sleeping worker or counts one up.
    const auto wakes = std::min(static_cast<int>(threads.size()), newCount - 1);
    for (int i = 0; i < wakes; ++i)
        runSanctioned([this] { sem_post(&wake); });

    while (runOne(0))
        betweenTasks();
    // What is left are tasks workers have begun; they end in a task's time,
    // which may be long (a plug-in in a sandbox waits up to the block's
    // budget): a short spin, then sleep until a worker ends one.
    const auto total = static_cast<std::uint32_t>(newCount);
    const auto spinEnd = steadyNow() + finishSpin;
    spinUntil([&]() VORN_NONBLOCKING {
        if (finished.load(std::memory_order_acquire) >= total)
            return true;
        betweenTasks();
        return steadyNow() >= spinEnd;
    });
    if (finished.load() >= total)
        return;
    // A post left from an earlier batch only costs one more look.
    callerSleeps.store(true);
    while (finished.load() < total)
    {
        betweenTasks();
        // A wait for a worker in the middle of a task, bounded anyway so a
        // lost post costs a millisecond, not the block.
        runSanctioned([this] {
            const auto until = monotonicIn(1);
            sem_clockwait(&taskEnded, CLOCK_MONOTONIC, &until);
        });
    }
    callerSleeps.store(false);
    runSanctioned([this] {
        while (sem_trywait(&taskEnded) == 0)
        {
        }
    });
}
} // namespace vorn
