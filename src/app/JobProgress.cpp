#include "app/JobProgress.h"

#include "app/CommandQueue.h"
#include "app/Fields.h"
#include "app/OutputLines.h"
#include "app/TerminationSignals.h"

#include <stdexcept>

namespace vorn
{
namespace
{
constexpr auto lineInterval = std::chrono::milliseconds(100);
// Standard input is looked at this often; taking its lines locks a mutex.
constexpr auto inputInterval = std::chrono::milliseconds(20);

// The reader outlives the job: it may still wait on standard input at exit.
CommandQueue& standardInput()
{
    static auto* queue = [] {
        auto* created = new CommandQueue;
        created->startReading();
        return created;
    }();
    return *queue;
}

[[noreturn]] void cancelled()
{
    throw std::runtime_error("Cancelled");
}
} // namespace

JobProgress::JobProgress(const juce::var& request) : enabled(flag(request, "progress", false))
{
    watchTerminationSignals();
    if (enabled)
        standardInput();
}

void JobProgress::start(std::int64_t frames)
{
    total = frames;
    checkCancelled();
    if (enabled)
        write(0);
}

void JobProgress::advance(std::int64_t done)
{
    if (terminationRequested())
        cancelled();
    if (!enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastInputCheck >= inputInterval)
    {
        lastInputCheck = now;
        if (cancelLineArrived())
            cancelled();
    }
    report(done);
}

void JobProgress::report(std::int64_t done)
{
    // The line at the total is the last one, written once the work is done.
    if (enabled && std::chrono::steady_clock::now() - lastLine >= lineInterval && done > written && done < total)
        write(done);
}

void JobProgress::checkCancelled()
{
    if (terminationRequested() || (enabled && cancelLineArrived()))
        cancelled();
}

void JobProgress::finish()
{
    // A job of no frames said all in its first line.
    if (enabled && written != total)
        write(total);
}

void JobProgress::write(std::int64_t done)
{
    lastLine = std::chrono::steady_clock::now();
    written = done;
    emit(object({{"event", "progress"},
                 {"done", static_cast<juce::int64>(done)},
                 {"total", static_cast<juce::int64>(total)}}));
}

bool JobProgress::cancelAsked()
{
    if (!cancelSeen)
        cancelSeen = terminationRequested() || (enabled && cancelLineArrived());
    return cancelSeen;
}

bool JobProgress::cancelLineArrived()
{
    for (const auto& line : standardInput().takeLines())
        if (juce::String(line).trim() == "cancel")
            return true;
    return false;
}
} // namespace vorn
