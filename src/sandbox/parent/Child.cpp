/*
 * Tells how a child process ended and takes it down together with its group. Looking and reaping
 * are kept apart: `poll` asks with WNOWAIT and leaves the zombie in place, while `kill` reaps it
 * and sets `pid` to -1. Whichever sees the end first stores `status` and only then `exited`, so a
 * thread that finds `exited` set can decode the status, as `exitReason` does.
 */
#include "sandbox/parent/Child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vorn::sandbox
{
namespace
{
// The wait status `waitpid` would give for what `waitid` reported.
int waitStatusOf(const siginfo_t& info)
{
    // Exit code 1 becomes 0x100, which `exitReason` shifts back down to 1.
    if (info.si_code == CLD_EXITED)
        return (info.si_status & 0xff) << 8;
    // Signal 11 with a core dump becomes 0x8b: the low seven bits hold the signal, 0x80 marks the
    // dump.
    return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}
} // namespace

Child::~Child()
{
    kill();
    closeToChild();
    closeFromChild();
    closeErrorsFromChild();
}

bool Child::poll()
{
    if (exited.load())
        return true;
    // Taken only while `kill` ends and reaps the child.
    const std::shared_lock<std::shared_mutex> guard(reaping, std::try_to_lock);
    // Waiting here would hold the caller for as long as `kill` blocks in waitpid. True can
    // therefore come back before `exited` is set.
    if (!guard.owns_lock())
        return true;
    const int current = pid.load();
    if (current <= 0)
        return true;
    siginfo_t info {};
    int result;
    do
        result = waitid(P_PID, static_cast<id_t>(current), &info, WEXITED | WNOHANG | WNOWAIT);
    while (result != 0 && errno == EINTR);
    // Only `kill` reaps, under the lock held here: a failure means there is no such child.
    if (result != 0)
        return true;
    // With WNOHANG, waitid also succeeds while the child still runs; `si_pid` then stays 0.
    if (info.si_pid != current)
        return false;
    status.store(waitStatusOf(info));
    exited.store(true);
    return true;
}

bool Child::waitFor(int totalMs, int stepMs)
{
    // Looks before it sleeps, so a total of 0 is a single poll; 1000 by 20 gives at most 51 polls
    // and 50 sleeps.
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
    const std::unique_lock<std::shared_mutex> guard(reaping);
    const int current = pid.load();
    if (current <= 0)
        return;
    // The child leads its own group; while it is unreaped the id is still its own.
    ::kill(-current, SIGKILL);
    ::kill(current, SIGKILL);
    int waitStatus = 0;
    pid_t reaped;
    do
        reaped = waitpid(current, &waitStatus, 0);
    while (reaped < 0 && errno == EINTR);
    // A status that `poll` already recorded is kept.
    if (reaped == current && !exited.load())
    {
        status.store(waitStatus);
        exited.store(true);
    }
    // Cleared while the lock is still held, so a later `kill`, such as the destructor's, finds
    // nothing to signal.
    pid.store(-1);
}

juce::String Child::exitReason()
{
    if (pid.load() > 0 && !poll())
        return "still running (it stopped answering)";
    if (!exited.load())
        return "ended (exit status unknown)";
    const int wait = status.load();
    const int signal = wait & 0x7f;
    if (signal != 0 && signal != 0x7f)
    {
        juce::String reason = "killed by signal " + juce::String(signal);
        if (const char* description = strsignal(signal))
            reason << " (" << description << ")";
        if ((wait & 0x80) != 0)
            reason << ", core dumped";
        return reason;
    }
    return "exited with code " + juce::String((wait >> 8) & 0xff);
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

void Child::closeErrorsFromChild()
{
    if (errorsFromChild >= 0)
        close(errorsFromChild);
    errorsFromChild = -1;
}
} // namespace vorn::sandbox
