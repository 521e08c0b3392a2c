#pragma once
// Runs the real VornVstHost binary as the parent application runs a live job
// ("engine" session, "preview", "editor"): the process runs alongside the
// test, which writes command lines to its standard input while it runs and
// reads the "@@vorn " event lines of its standard output as they come.
#include "HostProcess.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test
{
class LiveJob
{
public:
    using Match = std::function<bool(const juce::var&)>;

    // Writes `requestJson` to a request file in `folder` and starts the binary
    // on it with the options' environment and working folder applied
    // (`standardInput` and `timeoutSeconds` are not used).
    LiveJob(const std::filesystem::path& folder, const std::string& requestJson, const HostOptions& options = {});
    ~LiveJob(); // kills the process when it still runs
    LiveJob(const LiveJob&) = delete;
    LiveJob& operator=(const LiveJob&) = delete;

    // Writes one line (a line feed is added).
    void send(const std::string& line);
    // Closes standard input: the end of the parent's commands.
    void closeInput();
    // True while the process has not exited.
    bool running();
    int pid() const { return child; }

    // The first event after the cursor that matches, moving the cursor past
    // it; void when none arrives within `seconds`.
    juce::var waitFor(const Match& match, double seconds = 15.0);
    // The next event whose "event" member is `name`.
    juce::var waitForEvent(const std::string& name, double seconds = 15.0);
    // Moves the cursor past every event received so far.
    void skipReceived();

    // Every "@@vorn " object received so far, in order.
    std::vector<juce::var> events() const;
    // Those among them whose "event" is `name`.
    std::vector<juce::var> eventsNamed(const std::string& name) const;
    // How many events have arrived so far (a position for `eventsSince`).
    std::size_t received() const;
    std::vector<juce::var> eventsSince(std::size_t position) const;

    // True once standard output has ended by itself (every process holding it
    // closed it) within `seconds`.
    bool waitForOutputEnd(double seconds);

    // Closes standard input (unless `closeInput` is false) and waits for the
    // process to end, killing it after `seconds`; the run's output, standard
    // error and exit status.
    HostRun finish(double seconds = 120.0, bool closeInput = true);

private:
    void readLoop();
    // Reads what the pipe holds into the output; false at its end.
    bool readChunk(std::string& pending);

    std::filesystem::path scratch;
    int child = -1;
    int status = 0;
    bool exited = false;
    int input = -1;
    int output = -1;
    std::thread reader;
    std::atomic<bool> stopReading{false};
    mutable std::mutex lock;
    std::condition_variable arrived;
    std::string text;                 // all of standard output so far
    std::vector<juce::var> eventList; // the event objects in it
    bool outputEnded = false;
    std::size_t cursor = 0;
};

// Environment assignments of a file of NAME=value lines (as written by
// tests/support/virtual-audio.sh into DIR/env).
std::vector<std::pair<std::string, std::string>> environmentFile(const std::filesystem::path& file);
} // namespace vorn::test
