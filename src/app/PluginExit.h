#pragma once
// A plug-in that calls exit() ends the process through the exit handlers and
// skips the job's own ending: the parent would see status 0 (or whatever the
// plug-in chose) and no result line. While a job runs, an exit handler writes
// the error result line "The plugin ended the process (exit code N)", removes
// the partial output files and ends the process with status 1.
//
// _exit() and the exit_group system call run no handler at all: nothing can
// report them. The parent sees the plug-in's status without a result line,
// and the next run writing the same output removes the partial file left
// behind (OutputFile).
namespace vorn
{
// Arms the handler for the job about to run (registered once). Main thread,
// after the framework started: handlers registered later run first, and an
// exit handler runs before the ones registered before it.
void armPluginExitReport();

// Disarms it as the job ends on its own. False when a plug-in's exit() on
// another thread got there first: its handler writes the result line and ends
// the process, so the caller must write nothing more.
bool disarmPluginExitReport();
} // namespace vorn
