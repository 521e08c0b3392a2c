#pragma once
// Fatal-signal report: a short header and a stack trace on standard error,
// then the process dies of the same signal. Everything the handler does is
// async-signal-safe, and it runs on an alternate stack, so a stack overflow
// is reported too on every thread that has one (`SignalStack`).
#include <cstddef>

namespace vorn
{
// Installs the handlers and gives the calling (main) thread its alternate stack.
void installCrashReport();

// An alternate signal stack for the thread that creates it, for as long as
// it lives: construct one at the top of every thread the program starts.
class SignalStack
{
public:
    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* memory = nullptr;
};

// A file the crash handler removes before the process dies (a partial
// output). Up to a few at a time; a path that does not fit is not kept.
// Returns a ticket for `keepOnCrash`, or -1.
int removeOnCrash(const char* path);
void keepOnCrash(int ticket);
} // namespace vorn
