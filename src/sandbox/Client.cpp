// The control side of a sandbox client: starting and loading the child, the
// line protocol on its pipes, reports, and the shutdown that removes it all.
#include "sandbox/Client.h"

#include "app/Fields.h"
#include "app/OutputLines.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

extern char** environ;

namespace vorn::sandbox
{
namespace
{
constexpr std::size_t maxPendingOutput = 67108864; // bytes without a line feed before they are dropped

// Accepts a JSON boolean only: the number 1 or the text "true" counts as false.
bool isTrue(const juce::var& value)
{
    return value.isBool() && static_cast<bool>(value);
}

void closeBoth(int ends[2])
{
    close(ends[0]);
    close(ends[1]);
}
} // namespace

// Creates the shared region and both signals, then starts the child that opens them by name, and
// returns only when the plug-in has loaded. A failure in any of these steps leaves as an
// exception.
Client::Client(const juce::var& spec, double sampleRate, int blockSize)
{
    const auto names = SandboxNames::next();
    mappingName = names.mapping;
    goName = names.go;
    doneName = names.done;
    requestFile = juce::File::getCurrentWorkingDirectory().getChildFile(names.requestFile);

    region = std::make_unique<Region>(mappingName, true);
    block = &region->block();
    initialise(*block);
    go = std::make_unique<Signal>(goName, true);
    done = std::make_unique<Signal>(doneName, true);
    pendingChanges.reserve(pendingCapacity);

    // From here on a failure must take down what was started, in order.
    try
    {
        // The order matters: the child receives the path of the request file as its one argument,
        // so the file must be written before the spawn, and load waits for lines that only the
        // reader thread started by launch delivers.
        writeRequest(spec, sampleRate, blockSize);
        spawnChild();
        launch();
        load();
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor threw, so the reader thread,
        // the child and the shared objects are taken down here.
        shutdown();
        throw;
    }
}

Client::~Client()
{
    shutdown();
}

void Client::writeRequest(const juce::var& spec, double sampleRate, int blockSize)
{
    // Works on a clone so that the caller's spec keeps its own members; a spec that is not an
    // object becomes an empty one.
    juce::var request = spec.getDynamicObject() != nullptr ? spec.clone() : juce::var(new juce::DynamicObject());
    auto* members = request.getDynamicObject();
    members->setProperty("action", "sandbox");
    members->setProperty("mapping", mappingName);
    members->setProperty("go", goName);
    members->setProperty("done", doneName);
    members->setProperty("sampleRate", sampleRate);
    members->setProperty("block", blockSize);
    // Written as UTF-8 without a byte order mark, with line endings left as they are.
    if (!requestFile.replaceWithText(toJsonLine(request), false, false, nullptr))
        throw std::runtime_error("Could not write the sandbox request");
}

void Client::spawnChild()
{
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // Writing to a child that has died must fail, not end this process.
    std::signal(SIGPIPE, SIG_IGN);

    int input[2];
    int output[2];
    // All four ends close when the child's program starts. The copies that dup2 makes on standard
    // input and output do not inherit that flag, so they are the only ends the child keeps.
    if (pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("Could not create the sandbox pipes");
    if (pipe2(output, O_CLOEXEC) != 0)
    {
        closeBoth(input);
        throw std::runtime_error("Could not create the sandbox pipes");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const auto requestPath = requestFile.getFullPathName();
    // The two strings must outlive the spawn call, since the array holds bare pointers into them.
    char* arguments[] = { const_cast<char*>(program.toRawUTF8()), const_cast<char*>(requestPath.toRawUTF8()), nullptr };
    pid_t pid = -1;
    const int failure = posix_spawn(&pid, program.toRawUTF8(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept output[1] open, the reader thread would
    // never see the end of the output after the child has died.
    close(input[0]);
    close(output[1]);
    if (failure != 0)
    {
        close(input[1]);
        close(output[0]);
        throw std::runtime_error("Could not start the plugin sandbox");
    }
    // Created only after a successful spawn, so up to here the pipe ends are closed by hand; from
    // here on Child owns them and the process id.
    child = std::make_unique<Child>();
    child->pid.store(pid);
    child->toChild = input[1];
    child->fromChild = output[0];
}

void Client::launch()
{
    // Splits the child's output into lines and passes them to output under stateLock, waking load
    // and request to look for their message. The thread uses child without a lock, so child must
    // stay in place until shutdown has joined it.
    reader = std::thread([this] {
        std::string pending;
        char chunk[4096];
        for (;;)
        {
            const auto got = read(child->fromChild, chunk, sizeof(chunk));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero is the end of the output, reached when no process holds the write end any
            // longer; a read error ends the loop too.
            if (got <= 0)
                break;
            pending.append(chunk, static_cast<std::size_t>(got));
            // Drops the beginning of an overlong line; what follows up to the next line feed is
            // then taken as a line of its own.
            if (pending.size() > maxPendingOutput)
                pending.clear();
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start))
            {
                const std::lock_guard<std::mutex> guard(stateLock);
                if (output.take(pending.substr(start, end - start)) == ChildOutput::Line::editorClosed)
                    editorOpen.store(false);
                arrived.notify_all();
                start = end + 1;
            }
            // Keeps the unfinished last line for the next read: from "ab\ncd", "ab" is taken,
            // start becomes 3 and "cd" stays.
            pending.erase(0, start);
        }
        child->closeFromChild();
        dead.store(true);
        const std::lock_guard<std::mutex> guard(stateLock);
        // Set under the lock that the waiters test it with, so that the wake-up cannot slip in
        // between their test and their sleep.
        readerEnded = true;
        arrived.notify_all();
    });
}

void Client::load()
{
    juce::var ready;
    {
        std::unique_lock<std::mutex> guard(stateLock);
        // readerEnded ends the wait at once when the child dies while loading, instead of after
        // the full 60 seconds.
        arrived.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::seconds(60),
                           [this] { return output.holds("ready") || readerEnded; });
        ready = output.takeMessage("ready");
    }
    requestFile.deleteFile();

    if (ready.getDynamicObject() == nullptr)
    {
        // The pipe can close shortly before the process can be reaped, so childEnded allows it up
        // to a second before the failure is put down to the time limit.
        juce::String failure = childEnded() ? "The plugin crashed while loading: " + child->exitReason()
                                            : juce::String("The plugin did not finish loading within 60 seconds");
        {
            const std::lock_guard<std::mutex> guard(stateLock);
            if (output.lastError.isNotEmpty())
                failure << " (" << output.lastError << ")";
        }
        throw std::runtime_error(failure.toStdString());
    }
    if (!isTrue(ready.getProperty("ok", false)))
    {
        const auto error = ready.getProperty("error", {}).toString();
        throw std::runtime_error(error.isNotEmpty() ? error.toStdString() : "The plugin could not be loaded");
    }

    isInstrument = static_cast<bool>(ready.getProperty("isInstrument", false));
    name = ready.getProperty("name", {}).toString();
    parameters = ready.getProperty("parameters", {});
    // The size of this list is the bound that setParameter checks an index against. The initial -1
    // lies outside the 0 to 1 that the child accepts as a value.
    if (const auto* list = parameters.getArray())
        lastValues.assign(static_cast<std::size_t>(list->size()), -1.0f);
    block->latencySamples.exchange(static_cast<std::int32_t>(static_cast<int>(ready.getProperty("latency", 0))));
    doing.store("idle");
}

bool Client::childEnded()
{
    return child == nullptr || child->waitFor(1000, 20);
}

void Client::send(const juce::var& message)
{
    // Raised before the command is written: the reader clears the flag on the child's
    // "editorClosed", and raising it afterwards could overwrite that.
    if (message.getProperty("cmd", {}).toString() == "editor")
        editorOpen.store(true);
    if (child == nullptr || child->toChild < 0)
        return;
    const auto line = (toJsonLine(message) + "\n").toStdString();
    std::size_t written = 0;
    // A pipe may accept only part of the line, so the loop goes on from the first unwritten byte.
    // If the child is gone the write fails, since SIGPIPE is ignored, and the message is dropped
    // without an error to the caller.
    while (written < line.size())
    {
        const auto put = write(child->toChild, line.data() + written, line.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        written += static_cast<std::size_t>(put);
    }
}

juce::var Client::request(const juce::String& command, const juce::var& arguments, int timeoutMs)
{
    // A number of its own for each request keeps a late reply to one that timed out from being
    // taken as the answer to this one.
    const auto id = ++requestCounter;
    juce::var message = arguments.getDynamicObject() != nullptr ? arguments.clone() : juce::var(new juce::DynamicObject());
    message.getDynamicObject()->setProperty("cmd", command);
    message.getDynamicObject()->setProperty("reply", id);

    // Tells report what the child was busy with if it dies during the request; the previous text
    // is put back afterwards.
    const char* before = doing.exchange(command == "saveState" ? "saving its state" : "answering a request");
    send(message);

    const juce::String key = "reply:" + juce::String(id);
    juce::var reply;
    {
        std::unique_lock<std::mutex> guard(stateLock);
        // Returns early when the reply arrives or the reader has ended, so a crash does not cost
        // the whole timeout.
        arrived.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                           [&] { return output.holds(key) || readerEnded; });
        reply = output.takeMessage(key);
    }
    doing.store(before);
    return reply;
}

void Client::setParameter(int index, float value)
{
    {
        // Held only for the stored value, so that a slow pipe write in send does not keep other
        // users of paramLock waiting.
        const std::lock_guard<std::mutex> guard(paramLock);
        if (index < 0 || static_cast<std::size_t>(index) >= lastValues.size())
            return;
        lastValues[static_cast<std::size_t>(index)] = value;
    }
    auto* message = new juce::DynamicObject();
    message->setProperty("cmd", "param");
    message->setProperty("index", index);
    message->setProperty("value", value);
    send(juce::var(message));
}

juce::var Client::report()
{
    // Gives a child that is just dying up to a second to be reaped, so that its real exit status
    // can be reported.
    const bool ended = child == nullptr || child->pid.load() <= 0 || child->waitFor(1000, 20);
    juce::Array<juce::var> lines;
    {
        const std::lock_guard<std::mutex> guard(stateLock);
        for (const auto& line : output.tail)
            lines.add(juce::String::fromUTF8(line.data(), static_cast<int>(line.size())));
    }
    auto* members = new juce::DynamicObject();
    members->setProperty("name", name);
    members->setProperty("doing", juce::String(doing.load()));
    members->setProperty("editorOpen", editorOpen.load());
    // The fixed text is used only when the child still runs and at least 3 blocks were late. With
    // 1 late block and a running child, exitReason answers "still running (it stopped answering)".
    members->setProperty("exit", ended || lateBlocks.load() < 3
                                     ? (child != nullptr ? child->exitReason() : juce::String("ended (exit status unknown)"))
                                     : juce::String("stopped answering (3 audio blocks late), switched off"));
    members->setProperty("output", lines);
    return juce::var(members);
}

std::vector<juce::var> Client::takeEvents()
{
    std::vector<juce::var> taken;
    const std::lock_guard<std::mutex> guard(stateLock);
    // The swap leaves the stored list empty, so each event is handed out once.
    taken.swap(output.events);
    return taken;
}

int Client::latencySamples() const
{
    return block != nullptr ? block->latencySamples.load() : 0;
}

// Also works on a half-built client, because the steps check whether there is a child or a reader.
// The child gets 1.5 seconds to leave after "quit" and is killed after that.
void Client::shutdown()
{
    send(object({ { "cmd", "quit" } }));
    if (child != nullptr && child->pid.load() > 0 && !child->waitFor(1500, 10))
        child->kill();
    if (child != nullptr)
        child->closeToChild();
    // Joined once the child has ended, which closes its output and lets the read loop finish. Only
    // then may child be destroyed, because the reader still uses it to close its pipe end.
    if (reader.joinable())
        reader.join();
    child.reset();
    // Points into region, so it is cleared before the region goes; latencySamples then returns 0.
    block = nullptr;
    done.reset();
    go.reset();
    region.reset();
    requestFile.deleteFile();
}
} // namespace vorn::sandbox
