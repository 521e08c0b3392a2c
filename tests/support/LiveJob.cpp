/*
 * Drives a child process over pipes while a test runs. The constructor spawns it and starts a
 * reader thread, which gathers standard output, parses each complete prefixed line into an event
 * and wakes the waiters. The reader and the test share the text, the event list and the end flag
 * under one mutex, while a cursor marks how far the waits have consumed the events. finish()
 * collects the exit status first, then stops and joins the reader, and only then takes the output.
 */
#include "LiveJob.h"

#include "app/Json.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::test
{
namespace
{
constexpr std::string_view eventPrefix = "@@vorn ";

std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream whole;
    whole << stream.rdbuf();
    return whole.str();
}

// Whether `descriptor` has something to read (or has ended) within `milliseconds`.
bool readable(int descriptor, int milliseconds)
{
    // poll reports a hang-up even though only POLLIN is requested, so a closed pipe also counts as
    // readable and the following read sees the end.
    pollfd ready{descriptor, POLLIN, 0};
    int polled;
    do
        polled = ::poll(&ready, 1, milliseconds);
    while (polled < 0 && errno == EINTR);
    return polled > 0;
}
} // namespace

LiveJob::LiveJob(const std::filesystem::path& folder, const std::string& requestJson, const HostOptions& options)
{
    const auto request = folder / "request.json";
    std::ofstream(request, std::ios::binary) << requestJson;

    char scratchTemplate[] = "/tmp/vorn-live-XXXXXX";
    scratch = ::mkdtemp(scratchTemplate);
    // Standard error goes to a file, so it needs no second reader and cannot block the child on a
    // full pipe.
    const int errFd = ::open((scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int toChild[2];
    int fromChild[2];
    if (errFd < 0 || ::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create the pipes for the host");

    // The child's ends are closed straight after the spawn: while this process held fromChild[1],
    // the output pipe could never report its end.
    child = spawnHost({ request.string() }, toChild[0], fromChild[1], errFd, options);
    ::close(errFd);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    // A host that died must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    reader = std::thread([this] { readLoop(); });
}

LiveJob::~LiveJob()
{
    // After finish() the child is -1, so nothing is signalled here.
    if (child > 0 && running())
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    closeInput();
    // Lets the reader leave at its next 100 ms poll even if the pipe is still held open. The
    // descriptor is closed only after the join, since the reader uses it until then.
    stopReading = true;
    if (reader.joinable())
        reader.join();
    if (output >= 0)
        ::close(output);
    std::filesystem::remove_all(scratch);
}

void LiveJob::readLoop()
{
    // Carries an unfinished line from one chunk to the next.
    std::string pending;
    bool open = true;
    // Polls so that a process's helper that inherited standard output and
    // keeps it open cannot hold the reader once the test stops it.
    while (open && !stopReading)
        if (readable(output, 100))
            open = readChunk(pending);
    // What is already in the pipe when stopped still counts.
    while (open && readable(output, 0))
        open = readChunk(pending);
    // Set when the reader was told to stop as well as at a real end, so waitForOutputEnd() also
    // checks stopReading.
    const std::lock_guard<std::mutex> guard(lock);
    outputEnded = true;
    arrived.notify_all();
}

bool LiveJob::readChunk(std::string& pending)
{
    char buffer[4096];
    ssize_t count;
    do
        count = ::read(output, buffer, sizeof buffer);
    while (count < 0 && errno == EINTR);
    if (count <= 0)
        return false;
    const std::lock_guard<std::mutex> guard(lock);
    text.append(buffer, static_cast<std::size_t>(count));
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    // Only complete lines are parsed: "@@vorn {" waits in pending until a later chunk brings the
    // rest and its line feed. An unterminated last line stays in the text but yields no event.
    while ((end = pending.find('\n')) != std::string::npos)
    {
        const auto line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.rfind(eventPrefix, 0) == 0)
            eventList.push_back(parseObjectLine(std::string_view(line).substr(eventPrefix.size())));
    }
    arrived.notify_all();
    return true;
}

void LiveJob::send(const std::string& line)
{
    const auto whole = line + "\n";
    std::size_t written = 0;
    while (input >= 0 && written < whole.size())
    {
        // A pipe may accept only part of the line, so the loop continues from the first unwritten
        // byte. With SIGPIPE ignored, a closed reader shows up as an error that ends the loop.
        const auto count = ::write(input, whole.data() + written, whole.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
}

void LiveJob::closeInput()
{
    if (input >= 0)
        ::close(input);
    // Makes a second call harmless and turns later send() calls into no-ops.
    input = -1;
}

bool LiveJob::running()
{
    // waitpid yields the status of an ended child only once, so it is kept for finish() and not
    // asked for again.
    if (!exited && child > 0 && ::waitpid(child, &status, WNOHANG) == child)
        exited = true;
    return !exited;
}

juce::var LiveJob::waitFor(const Match& match, double seconds)
{
    // Fixed once, so events that do not match cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> guard(lock);
    for (;;)
    {
        // Events passed over are consumed too: after waiting for the third of three events, the
        // first two are no longer found. The match runs with the lock held, so it must not call
        // methods that take it.
        for (; cursor < eventList.size(); ++cursor)
            if (match(eventList[cursor]))
                return eventList[cursor++];
        if (outputEnded || arrived.wait_until(guard, deadline) == std::cv_status::timeout)
        {
            // An event may have arrived just as the wait timed out, so the list is scanned once
            // more.
            for (; cursor < eventList.size(); ++cursor)
                if (match(eventList[cursor]))
                    return eventList[cursor++];
            return {};
        }
    }
}

juce::var LiveJob::waitForEvent(const std::string& name, double seconds)
{
    return waitFor([&name](const juce::var& event) { return event["event"].toString().toStdString() == name; },
                   seconds);
}

void LiveJob::skipReceived()
{
    const std::lock_guard<std::mutex> guard(lock);
    cursor = eventList.size();
}

std::vector<juce::var> LiveJob::events() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return eventList;
}

std::vector<juce::var> LiveJob::eventsNamed(const std::string& name) const
{
    std::vector<juce::var> named;
    // Works on the copy from events(), which takes the lock itself; holding it here would
    // deadlock.
    for (const auto& event : events())
        if (event["event"].toString().toStdString() == name)
            named.push_back(event);
    return named;
}

std::size_t LiveJob::received() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return eventList.size();
}

std::vector<juce::var> LiveJob::eventsSince(std::size_t position) const
{
    const std::lock_guard<std::mutex> guard(lock);
    // A position beyond the end is clamped, so 5 with three events gives an empty list.
    return { eventList.begin() + static_cast<std::ptrdiff_t>(std::min(position, eventList.size())), eventList.end() };
}

bool LiveJob::waitForOutputEnd(double seconds)
{
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return outputEnded && !stopReading; });
}

HostRun LiveJob::finish(double seconds, bool closeInputFirst)
{
    if (closeInputFirst)
        closeInput();
    HostRun run;
    // A process already reaped by running() only has its output left to read.
    if (exited)
        recordExit(status, run);
    else
        awaitHost(child, seconds, run);
    // From here the destructor leaves the pid alone, as the system may have given it to another
    // process.
    exited = true;
    child = -1;
    {
        // The output ends with the process, unless a helper it started still
        // holds it: then what arrived within a few seconds is the output.
        std::unique_lock<std::mutex> guard(lock);
        arrived.wait_for(guard, std::chrono::seconds(5), [this] { return outputEnded; });
    }
    stopReading = true;
    if (reader.joinable())
        reader.join();
    {
        const std::lock_guard<std::mutex> guard(lock);
        run.out = text;
    }
    run.err = readWhole(scratch / "stderr");
    return run;
}

std::vector<std::pair<std::string, std::string>> environmentFile(const std::filesystem::path& file)
{
    std::vector<std::pair<std::string, std::string>> assignments;
    std::ifstream stream(file);
    std::string line;
    // Splits at the first equals sign, so "A=b=c" gives "A" and "b=c". Lines without one are
    // skipped, and a file that cannot be opened gives an empty list.
    while (std::getline(stream, line))
        if (const auto equals = line.find('='); equals != std::string::npos)
            assignments.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    return assignments;
}
} // namespace vorn::test
