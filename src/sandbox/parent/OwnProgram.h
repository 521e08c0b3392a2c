#pragma once
// Starting another run of this same program for a child job (a sandbox, one
// module of a scan): it leads a process group of its own, so the child and
// every helper its plug-in starts can be ended together, and it inherits no
// descriptor of this process but the three it is given.
#include <string>
#include <sys/types.h>

namespace vorn
{
// Starts this program on `requestFile` with `input`, `output` and `errors` as
// its standard input, output and error (-1: /dev/null). The process id, or -1
// when it could not be started. Ignores SIGPIPE for this process from then
// on: writing to a child that has died must fail, not end this process.
// Any thread.
pid_t startOwnProgram(const std::string& requestFile, int input, int output, int errors);
} // namespace vorn
