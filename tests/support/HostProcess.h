#pragma once
// Runs the real VornVstHost binary the way the parent application does.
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
    std::filesystem::path workingFolder;             // the child's working folder; empty: the test's own
};

// Runs the binary with the given arguments.
HostRun runHostArgs(const std::vector<std::string>& arguments, const HostOptions& options = {});

// Writes `requestJson` to a request file in `folder` and runs the binary on it.
HostRun runHost(const std::filesystem::path& folder, const std::string& requestJson,
                const HostOptions& options = {});

// The binary running alongside the test, which writes its standard input
// line by line (interactive actions). Killed when destroyed while running.
class RunningHost
{
public:
    RunningHost(const std::filesystem::path& folder, const std::string& requestJson, const HostOptions& options = {});
    ~RunningHost();
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    // Writes `line` and a line feed to the child's standard input.
    void send(const std::string& line);
    // Ends the child's standard input.
    void closeInput();
    // True while the child has not exited.
    bool running();
    int pid() const { return child; }
    // Waits for the child (killing it after `timeoutSeconds`) and collects its output.
    HostRun finish(double timeoutSeconds = 120.0);

private:
    std::filesystem::path scratch;
    int input = -1;
    int child = -1;
    int status = 0;
    bool exited = false;
};

// The path of the built VornVstHost binary.
std::string hostBinary();

// Starts the binary with `arguments` on the given standard input, output and
// error descriptors, with the options' environment changes; the process id.
int spawnHost(const std::vector<std::string>& arguments, int input, int output, int error, const HostOptions& options);

// Waits up to `seconds` for the process to end, killing it then; records its
// exit status or signal in `run`.
void awaitHost(int child, double seconds, HostRun& run);
} // namespace vorn::test
