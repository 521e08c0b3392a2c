#include "app/TerminationSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace vorn
{
namespace
{
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void noteTermination(int)
{
    requested.store(true);
}
} // namespace

void watchTerminationSignals()
{
    struct sigaction action{};
    action.sa_handler = noteTermination;
    // SA_RESETHAND: the second signal takes the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool terminationRequested()
{
    return requested.load();
}
} // namespace vorn
