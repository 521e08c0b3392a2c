#include "app/CrashReport.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <initializer_list>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn
{
namespace
{
constexpr int maxStackFrames = 40;
alignas(16) char alternateStack[65536];

// Runs on the alternate stack; touches no heap, lock or buffered stream.
void crashed(int signal, siginfo_t* info, void*)
{
    const long thread = static_cast<long>(syscall(SYS_gettid));
    void* address = info != nullptr ? info->si_addr : nullptr;

    char header[200];
    const int length = std::snprintf(header, sizeof header,
                                     "\n*** Plugin process %d crashed: signal %d (%s) at address %p, in thread %ld. Stack:\n",
                                     static_cast<int>(getpid()), signal, strsignal(signal), address, thread);
    if (length > 0)
    {
        const auto count = static_cast<size_t>(length < 199 ? length : 199);
        [[maybe_unused]] const auto written = write(STDERR_FILENO, header, count);
    }

    void* frames[maxStackFrames];
    const int depth = backtrace(frames, maxStackFrames);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);

    // The disposition was reset on entry, so this ends the process.
    raise(signal);
}
} // namespace

void installCrashReport()
{
    // The core-file limit is the caller's to choose: raising it would drop a
    // large core file in the parent's working folder on every crash, and the
    // report below already carries the stack.

    // The first backtrace call loads libgcc; doing it now keeps the handler
    // from allocating later.
    void* warmUp[1];
    backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_sigaction = crashed;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(signal, &action, nullptr);
}
} // namespace vorn
