#pragma once
// Fatal-signal report: a short header and a stack trace on standard error,
// then the process dies of the same signal.
namespace vorn
{
void installCrashReport();
} // namespace vorn
