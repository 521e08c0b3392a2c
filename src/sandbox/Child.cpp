/*
 * Tracks one sandbox process from the parent's side until it is reaped, and closes the parent's
 * pipe ends. poll and kill each collect the wait status, store it, raise exited and set pid to -1;
 * exitReason turns the stored status into words. With pid at -1, poll reports true and kill does
 * nothing, so both can be called again after the reaping.
 */
#include "sandbox/Child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn::sandbox
{
Child::~Child()
{
    // poll first reaps a child that has already ended, so only a running one gets the signal.
    if (pid.load() > 0 && !poll())
        kill();
    closeToChild();
    closeFromChild();
}

bool Child::poll()
{
    const int current = pid.load();
    if (current <= 0)
        return true;
    int waitStatus = 0;
    pid_t reaped;
    do
        reaped = waitpid(current, &waitStatus, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    if (reaped == current)
    {
        // Written before exited is raised, because exitReason reads status once it sees the flag.
        status = waitStatus;
        exited.store(true);
    }
    // reaped < 0: another thread reaped it first and records its status.
    pid.store(-1);
    return true;
}

bool Child::waitFor(int totalMs, int stepMs)
{
    // At least one poll is made even with totalMs 0; waitFor(1000, 20) sleeps at most 50 times.
    for (int waited = 0;; waited += stepMs)
    {
        if (poll())
            return true;
        if (waited >= totalMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

void Child::kill()
{
    const int current = pid.load();
    if (current <= 0)
        return;
    ::kill(current, SIGKILL);
    int waitStatus = 0;
    pid_t reaped;
    do
        reaped = waitpid(current, &waitStatus, 0);
    while (reaped < 0 && errno == EINTR);
    if (reaped == current)
    {
        status = waitStatus;
        exited.store(true);
    }
    pid.store(-1);
}

juce::String Child::exitReason()
{
    if (pid.load() > 0 && !poll())
        return "still running (it stopped answering)";
    if (!exited.load())
        return "ended (exit status unknown)";
    // Status 139 is 0x8b: the low seven bits give signal 11 and bit 0x80 adds "core dumped".
    // Status 256 has no signal and gives exit code 1.
    const int signal = status & 0x7f;
    if (signal != 0 && signal != 0x7f)
    {
        juce::String reason = "killed by signal " + juce::String(signal);
        if (const char* description = strsignal(signal))
            reason << " (" << description << ")";
        if ((status & 0x80) != 0)
            reason << ", core dumped";
        return reason;
    }
    return "exited with code " + juce::String((status >> 8) & 0xff);
}

void Child::closeToChild()
{
    if (toChild >= 0)
        close(toChild);
    toChild = -1;
}

void Child::closeFromChild()
{
    if (fromChild >= 0)
        close(fromChild);
    fromChild = -1;
}
} // namespace vorn::sandbox
