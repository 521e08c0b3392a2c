#include "app/TerminationSignals.h"

#include <atomic>
#include <csignal>

namespace vorn
{
namespace
{
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr int watched[] = {SIGTERM, SIGINT, SIGHUP};

void noteTermination(int)
{
    requested.store(true);
    // The next one of any of the three takes the default action (sigaction is
    // async-signal-safe); the three are blocked while this runs.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : watched)
        sigaction(signal, &fallback, nullptr);
}
} // namespace

void watchTerminationSignals()
{
    struct sigaction action{};
    action.sa_handler = noteTermination;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : watched)
        sigaddset(&action.sa_mask, signal);
    for (int signal : watched)
        sigaction(signal, &action, nullptr);
}

bool terminationRequested()
{
    return requested.load();
}
} // namespace vorn
