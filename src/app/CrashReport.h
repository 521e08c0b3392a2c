#pragma once
// Fatal-signal report: a short header and a stack trace on standard error,
// then the process dies of the same signal. Everything the handler does is
// async-signal-safe, and it runs on an alternate stack, so a stack overflow
// is reported too on every thread that has one (`SignalStack`).
#include "realtime/SignalStack.h"

#include <cstddef>

namespace vorn
{
// Installs the handlers and gives the calling (main) thread its alternate stack.
void installCrashReport();

// A file the crash handler removes before the process dies (a partial
// output). Up to a few at a time; a path that does not fit is not kept.
// Returns a ticket for `keepOnCrash`, or -1.
int removeOnCrash(const char* path);
void keepOnCrash(int ticket);
// Removes those files now (async-signal-safe): a process ending in another
// abnormal way (a plug-in's exit()) leaves them behind no more than a crash.
void removeFilesMarkedForCrash();
} // namespace vorn
