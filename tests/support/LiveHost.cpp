/*
 * Keeps a host process running while a test talks to it over pipes. A reader thread splits the
 * host's standard output into lines and stores the prefixed ones as parsed events, while the test
 * thread sends commands and waits for matching events. The lock guards the text, the event list,
 * the cursor and the end flag, and the condition variable wakes waiters after each read. Standard
 * error goes to a scratch file, read once the process has ended. Finishing reaps the process and
 * joins the reader; the destructor does the same by force if that never happened.
 */
#include "LiveHost.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::test
{
namespace
{
// Seven characters long; readLoop skips exactly that many to reach the JSON.
constexpr const char* eventPrefix = "@@vorn ";

std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream whole;
    whole << stream.rdbuf();
    return whole.str();
}
} // namespace

LiveHost::LiveHost(const std::filesystem::path& folder, const std::string& requestJson, const HostOptions& options)
{
    const auto request = folder / "request.json";
    std::ofstream(request, std::ios::binary) << requestJson;

    char scratchTemplate[] = "/tmp/vorn-live-XXXXXX";
    scratch = ::mkdtemp(scratchTemplate);
    const int errFd = ::open((scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int toChild[2];
    int fromChild[2];
    // Without O_CLOEXEC the child would inherit the write end of its own input pipe and would
    // never see end of input after closeInput.
    if (errFd < 0 || ::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create the pipes for the host");

    child = spawnHost({ request.string() }, toChild[0], fromChild[1], errFd, options);
    ::close(errFd);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    // A host that died must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Started last, since readLoop reads from output as soon as it runs.
    reader = std::thread([this] { readLoop(); });
}

LiveHost::~LiveHost()
{
    // finish sets child to -1, so only a host that was never finished is killed. This must come
    // before the join: the reader leaves its loop when the host's end of the pipe closes.
    if (child > 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    closeInput();
    if (reader.joinable())
        reader.join();
    // Closed only after the join, because the reader uses this descriptor until it stops.
    if (output >= 0)
        ::close(output);
    std::filesystem::remove_all(scratch);
}

void LiveHost::readLoop()
{
    char buffer[4096];
    std::string pending;
    for (;;)
    {
        // The read blocks outside the lock, so a silent host does not hold up the test's calls.
        const auto count = ::read(output, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        const std::lock_guard<std::mutex> guard(lock);
        text.append(buffer, static_cast<std::size_t>(count));
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        // A read can end in the middle of a line. The rest stays in pending until its newline
        // arrives, so "@@vorn {" followed by "}\n" gives one event. A last line without a newline
        // reaches text but never the event list.
        while ((end = pending.find('\n')) != std::string::npos)
        {
            const auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind(eventPrefix, 0) == 0)
                eventList.push_back(juce::JSON::parse(juce::String::fromUTF8(line.c_str() + 7)));
        }
        arrived.notify_all();
    }
    const std::lock_guard<std::mutex> guard(lock);
    // Lets waitFor give up at once when the host is gone instead of sitting out its timeout.
    outputEnded = true;
    arrived.notify_all();
}

void LiveHost::send(const std::string& line)
{
    const auto whole = line + "\n";
    std::size_t written = 0;
    // A pipe may take only part of a line, so the loop goes on from what was written. After
    // closeInput nothing is sent, and an error such as a host that has ended drops the rest
    // silently.
    while (input >= 0 && written < whole.size())
    {
        const auto count = ::write(input, whole.data() + written, whole.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
}

void LiveHost::closeInput()
{
    if (input >= 0)
        ::close(input);
    // Marks the pipe as closed, so a second call does nothing and cannot close a descriptor number
    // reused elsewhere.
    input = -1;
}

// Each event is offered once: the cursor moves past the match and everything before it. With pos,
// load, pos received, waiting for "load" leaves only the last pos for the next wait. The match
// runs with the lock held, so it must not call methods of this object that take it.
juce::var LiveHost::waitFor(const Match& match, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> guard(lock);
    for (;;)
    {
        for (; cursor < eventList.size(); ++cursor)
            if (match(eventList[cursor]))
                return eventList[cursor++];
        if (outputEnded || arrived.wait_until(guard, deadline) == std::cv_status::timeout)
        {
            // The wait gives up the lock, so events may have arrived just as the time ran out.
            // They get a last look before the void answer.
            for (; cursor < eventList.size(); ++cursor)
                if (match(eventList[cursor]))
                    return eventList[cursor++];
            return {};
        }
    }
}

juce::var LiveHost::waitForEvent(const std::string& name, double seconds)
{
    return waitFor([&name](const juce::var& event) { return event["event"].toString().toStdString() == name; },
                   seconds);
}

void LiveHost::skipReceived()
{
    const std::lock_guard<std::mutex> guard(lock);
    // Moves only the cursor; the events stay in the list for events, eventsNamed and eventsSince.
    cursor = eventList.size();
}

std::vector<juce::var> LiveHost::events() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return eventList;
}

std::vector<juce::var> LiveHost::eventsNamed(const std::string& name) const
{
    std::vector<juce::var> named;
    // events takes the lock and returns a copy. Holding the lock here as well would deadlock.
    for (const auto& event : events())
        if (event["event"].toString().toStdString() == name)
            named.push_back(event);
    return named;
}

std::size_t LiveHost::received() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return eventList.size();
}

std::vector<juce::var> LiveHost::eventsSince(std::size_t position) const
{
    const std::lock_guard<std::mutex> guard(lock);
    // A position past the end is cut to the list's size, so 10 with 4 events gives an empty list.
    return { eventList.begin() + static_cast<std::ptrdiff_t>(std::min(position, eventList.size())), eventList.end() };
}

HostRun LiveHost::finish(double seconds, bool closeInputFirst)
{
    if (closeInputFirst)
        closeInput();
    HostRun run;
    awaitHost(child, seconds, run);
    // The process has been reaped and its id may be reused, so the destructor must not signal it.
    child = -1;
    // Joining first makes sure that output still in the pipe when the process ended is in text.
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
    while (std::getline(stream, line))
        if (const auto equals = line.find('='); equals != std::string::npos)
            assignments.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    return assignments;
}
} // namespace vorn::test
