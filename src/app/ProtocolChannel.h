#pragma once
// Standard output belongs to the protocol. Plug-ins print (banners, debug
// text, addresses) on whatever descriptor 1 is, from any thread and without
// line ends, so the protocol keeps a private duplicate of the original
// standard output and descriptor 1 is pointed at standard error: what a
// plug-in prints lands among the diagnostics, never inside a protocol line.
#include <cstddef>

namespace vorn
{
// Takes the original standard output as the protocol's private descriptor
// (close-on-exec, so no started program inherits it, and closed in the child
// of a fork, so no forked helper holds it either) and points descriptor 1 at
// standard error. Call once, before any plug-in code can run.
void claimStandardOutput();

// Any thread but a real-time one (it may wait for another thread's line).
// Writes all `size` bytes to the protocol descriptor (the original standard
// output until `claimStandardOutput` ran) as one line among the threads'
// lines, resuming after partial writes and interruptions; false when the
// reader has gone.
bool writeProtocol(const char* bytes, std::size_t size);

// For a process about to end (a plug-in called exit()): writes after any line
// another thread is writing and lets no line follow, so that the parent reads
// these bytes last. Never returns the channel; the caller ends the process.
void writeLastProtocolLine(const char* bytes, std::size_t size);
} // namespace vorn
