/*
 * Connects the live tests to the running display and audio server, whose details it reads from
 * files under VORN_LIVE_DIR. Those details become the environment of the program under test and of
 * two helper programs, one that lists and closes X windows and one that records JACK output.
 * Windows are found by polling the first helper's listing, and runAndCloseWindow() builds on that
 * to take a run from start to closed window. The fixture must have started both servers first,
 * otherwise building the environment throws.
 */
#include "LiveComponents.h"

#include "SampleFiles.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorn::test
{
namespace
{
// A missing or empty file gives "", which display() takes to mean that no display is running.
std::string firstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Read from the file on each call, not kept.
std::string display()
{
    const auto name = firstLine(std::filesystem::path(VORN_LIVE_DIR) / "x" / "display");
    if (name.empty())
        throw std::runtime_error("the test display is not running (fixture LiveComponents.Start)");
    return name;
}

// Runs a shell command; its standard output and whether it exited with 0.
std::pair<std::string, bool> shell(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"", false};
    std::string output;
    char chunk[4096];
    // fread() returns 0 at the end of the output, which ends the loop.
    while (const auto got = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, got);
    // pclose() waits for the command and gives its wait status, which is 0 only for a normal exit
    // with code 0.
    return {output, ::pclose(pipe) == 0};
}

// The exit status is dropped, so a listing that fails looks like one without windows and the
// callers keep polling.
std::string xWindows(const std::string& arguments)
{
    return shell("DISPLAY=" + display() + " " VORN_X_WINDOWS " " + arguments).first;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string quotedForShell(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

Environment displayEnvironment()
{
    return {{"DISPLAY", display()}};
}

Environment audioEnvironment()
{
    const auto environment = environmentFile(std::filesystem::path(VORN_LIVE_DIR) / "audio" / "env");
    if (environment.empty())
        throw std::runtime_error("the test audio device is not running (fixture LiveComponents.Start)");
    return environment;
}

// DISPLAY has to stay the first entry, as tests replace or erase it by position. The extra
// variables are appended last and do not replace earlier entries of the same name.
HostOptions liveOptions(const Environment& extra)
{
    HostOptions options;
    options.environment = displayEnvironment();
    for (const auto& variable : audioEnvironment())
        options.environment.push_back(variable);
    for (const auto& variable : extra)
        options.environment.push_back(variable);
    options.timeoutSeconds = 90.0;
    return options;
}

namespace
{
// The size of the first mapped window whose title contains `title`, or "".
std::string currentSize(const std::string& title)
{
    // Each line holds an id, a size and then the title, which may contain spaces and so is read as
    // the rest of the line.
    std::istringstream lines(xWindows("list"));
    std::string id, size, rest;
    while (lines >> id >> size && std::getline(lines, rest))
        if (rest.find(title) != std::string::npos)
            return size;
    return "";
}
} // namespace

std::string waitForWindow(const std::string& title, double seconds, const std::string& size)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string seen;
    for (;;)
    {
        seen = currentSize(title);
        // Without a wanted size any matching window will do; with one, the wait goes on until the
        // sizes are equal.
        const bool done = size.empty() ? !seen.empty() : seen == size;
        // The deadline is checked after looking, so even a wait of 0 seconds looks once.
        if (done || std::chrono::steady_clock::now() >= deadline)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool closeWindow(const std::string& title)
{
    return shell("DISPLAY=" + display() + " " VORN_X_WINDOWS " close " + quotedForShell(title)).second;
}

std::pair<HostRun, std::string> runAndCloseWindow(const std::filesystem::path& folder, const std::string& requestJson,
                                                  const std::string& title, const HostOptions& options,
                                                  const std::string& expectedSize)
{
    LiveJob host(folder, requestJson, options);
    std::string size;
    // One limit covers both waiting for the window and closing it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Short waits let the loop notice soon when the process ends without showing a window.
    while (size.empty() && host.running() && std::chrono::steady_clock::now() < deadline)
        size = waitForWindow(title, 0.2);
    // If the window vanishes during this wait the size becomes empty, and the closing below is
    // skipped.
    if (!size.empty() && !expectedSize.empty())
        size = waitForWindow(title, 30.0, expectedSize);
    if (!size.empty())
    {
        // Closing again until the process ends covers a close sent before the
        // window was ready for it.
        while (host.running() && std::chrono::steady_clock::now() < deadline)
        {
            closeWindow(title);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    return {host.finish(options.timeoutSeconds), size};
}

DeviceRecording::DeviceRecording(const std::filesystem::path& output, double seconds) : file(output)
{
    std::string server;
    for (const auto& [name, value] : audioEnvironment())
        if (name == "JACK_DEFAULT_SERVER")
            server = value;
    const auto command = std::string(VORN_JACK_RECORD) + " " + quotedForShell(server) + " " +
                         std::to_string(seconds) + " " + quotedForShell(file.string());
    recorder = ::popen(command.c_str(), "r");
    if (recorder == nullptr)
        throw std::runtime_error("cannot start the JACK recorder");
    // Blocks until the recorder prints its first line, so playback started after the constructor
    // is not missed.
    char line[64] = {};
    if (std::fgets(line, sizeof line, recorder) == nullptr || std::string(line).rfind("recording", 0) != 0)
        throw std::runtime_error("the JACK recorder did not start");
}

DeviceRecording::~DeviceRecording()
{
    // Still open only when finish() was not called; pclose() then waits for the recorder to end.
    if (recorder != nullptr)
        ::pclose(recorder);
}

std::vector<float> DeviceRecording::finish()
{
    const int status = ::pclose(recorder);
    // Cleared before the status check, so that the destructor does not close the pipe a second
    // time when this throws. finish() can therefore be called once per recording.
    recorder = nullptr;
    if (status != 0)
        throw std::runtime_error("the JACK recorder failed");
    return readFloats(file);
}
} // namespace vorn::test
