#pragma once
// Runs the real VornVstHost binary the way the parent application runs a job
// that ends by itself (LiveJob.h runs the live ones).
#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test
{
struct HostRun
{
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
    int exitStatus = -1;  // exit status when the process exited normally
    int signal = 0;       // the signal that ended it, or 0

    // The JSON object of the result line (the last line of standard output).
    juce::var result() const;
    // The standard-output lines that start with `prefix`, prefix removed.
    std::vector<std::string> linesWithPrefix(const std::string& prefix) const;
};

struct HostOptions
{
    std::string standardInput;                       // fed on standard input, then closed
    std::vector<std::pair<std::string, std::string>> environment; // set for the child
    std::vector<std::string> unsetEnvironment;       // removed for the child
    double timeoutSeconds = 120.0;                   // then the child is killed
    long fileSizeLimit = 0;                          // bytes a file may grow to (a full disk); 0: none
    long addressSpaceLimit = 0;                      // bytes of address space (memory running out); 0: none
    std::filesystem::path workingFolder;             // the child's working folder; empty: the test's own
    std::vector<std::string> launcher;               // a program (full path) and its arguments that runs the binary
                                                     // with its arguments by exec, in the same process
};

// Runs the binary with the given arguments.
HostRun runHostArgs(const std::vector<std::string>& arguments, const HostOptions& options = {});

// Writes `requestJson` to a request file in `folder` and runs the binary on it.
HostRun runHost(const std::filesystem::path& folder, const std::string& requestJson,
                const HostOptions& options = {});

// True when VORN_TEST_HOST names another build's program (a sanitized one)
// for the tests to run instead of this build's.
bool hostFromAnotherBuild();

// The path of the built VornVstHost binary.
std::string hostBinary();

// Starts the binary with `arguments` on the given standard input, output and
// error descriptors, with the options' environment changes; the process id.
int spawnHost(const std::vector<std::string>& arguments, int input, int output, int error, const HostOptions& options);

// Waits up to `seconds` for the process to end, killing it then; records its
// exit status or signal in `run`.
void awaitHost(int child, double seconds, HostRun& run);
// Records the exit status or signal of a `waitpid` status in `run`.
void recordExit(int waitStatus, HostRun& run);
} // namespace vorn::test
