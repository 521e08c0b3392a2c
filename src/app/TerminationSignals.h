#pragma once
// SIGTERM, SIGINT and SIGHUP (a service manager stopping the job, a terminal's
// interrupt, a closed session) end an interactive job the way the end of its
// standard input does: windows closed, the device stopped, children shut
// down, the result line written. The handler only records the request; the
// job's loop, which wakes every few milliseconds, acts on it. A second one of
// the three, the same or another, ends the process at once, as it would have
// without the handler.
namespace vorn
{
// Installs the handler for the three signals; idempotent.
void watchTerminationSignals();

// True once one of them arrived.
bool terminationRequested();
} // namespace vorn
