// The control side of a sandbox client: starting and loading the child, the
// line protocol on its pipes, reports, and the shutdown that removes it all.
#include "sandbox/parent/Client.h"

#include "app/CrashReport.h"
#include "app/Fields.h"
#include "app/LineSplitter.h"
#include "app/OutputLines.h"
#include "sandbox/parent/OwnProgram.h"
#include "sandbox/parent/RequestFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vorn::sandbox
{
namespace
{
constexpr std::size_t maxProtocolLine = 67108864; // longer protocol lines are dropped
constexpr int readerPollMs = 50;  // how often the reader looks whether the child has ended
constexpr int commandWriteMs = 250; // a child that takes no command for this long stopped answering
constexpr int nameAttempts = 16;   // names taken by another process are skipped

bool isTrue(const juce::var& value)
{
    return value.isBool() && static_cast<bool>(value);
}

void closeBoth(int ends[2])
{
    close(ends[0]);
    close(ends[1]);
}

// Reads what is there without blocking; the bytes read, 0 at the end of the
// output, -1 when nothing is waiting.
ssize_t readSome(int descriptor, char* into, std::size_t size)
{
    for (;;)
    {
        const auto got = read(descriptor, into, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return -1;
        return got < 0 ? 0 : got;
    }
}
} // namespace

Client::Client(const PluginReference& plugin, double sampleRate, int blockSize, bool key)
{
    start(plugin, sampleRate, blockSize, key);
    constexpr int loadSeconds = 60;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(loadSeconds);
    try
    {
        loadFinished(limit, limit, loadSeconds);
    }
    catch (...)
    {
        shutdown();
        throw;
    }
}

Client::Client(const PluginReference& plugin, double sampleRate, int blockSize, StartOnly options)
{
    start(plugin, sampleRate, blockSize, options.key);
}

void Client::start(const PluginReference& plugin, double sampleRate, int blockSize, bool key)
{
    createSharedObjects();
    pendingChanges.reserve(pendingCapacity);

    // From here on a failure must take down what was started, in order.
    try
    {
        writeRequest(plugin, sampleRate, blockSize, key);
        spawnChild();
        launch();
    }
    catch (...)
    {
        shutdown();
        throw;
    }
}

void Client::createSharedObjects()
{
    // A name can be taken by an earlier process of the same id that did not
    // get to remove its objects: such names are skipped, never reused.
    for (int attempt = 1;; ++attempt)
    {
        const auto names = SandboxNames::next();
        try
        {
            region = std::make_unique<Region>(names.mapping, true);
            go = std::make_unique<Signal>(names.go, true);
            done = std::make_unique<Signal>(names.done, true);
        }
        catch (const NameTaken&)
        {
            done.reset();
            go.reset();
            region.reset();
            if (attempt == nameAttempts)
                throw;
            continue;
        }
        mappingName = names.mapping;
        goName = names.go;
        doneName = names.done;
        requestPrefix = names.requestFile;
        block = &region->block();
        initialise(*block);
        return;
    }
}

Client::~Client()
{
    shutdown();
}

void Client::writeRequest(const PluginReference& plugin, double sampleRate, int blockSize, bool key)
{
    auto request = pluginReferenceJson(plugin);
    auto* members = request.getDynamicObject();
    members->setProperty("action", "sandbox");
    members->setProperty("mapping", mappingName);
    members->setProperty("go", goName);
    members->setProperty("done", doneName);
    members->setProperty("sampleRate", sampleRate);
    members->setProperty("block", blockSize);
    if (key)
        members->setProperty("key", true);
    // The child ends itself when this process is gone before it started listening for that.
    members->setProperty("parent", static_cast<int>(getpid()));
    requestFile = writeRequestFile(requestPrefix.toStdString(), toJsonLine(request).toStdString());
    if (requestFile.empty())
        throw std::runtime_error("Could not write the sandbox request");
}

void Client::spawnChild()
{
    // Commands in, protocol lines out, and everything else the child (its
    // plug-in) prints: a plug-in can never write into the protocol pipe.
    int input[2];
    int output[2];
    int errors[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("Could not create the sandbox pipes");
    if (pipe2(output, O_CLOEXEC) != 0)
    {
        closeBoth(input);
        throw std::runtime_error("Could not create the sandbox pipes");
    }
    if (pipe2(errors, O_CLOEXEC) != 0)
    {
        closeBoth(input);
        closeBoth(output);
        throw std::runtime_error("Could not create the sandbox pipes");
    }

    const pid_t pid = startOwnProgram(requestFile.string(), input[0], output[1], errors[1]);
    close(input[0]);
    close(output[1]);
    close(errors[1]);
    if (pid < 0)
    {
        close(input[1]);
        close(output[0]);
        close(errors[0]);
        throw std::runtime_error("Could not start the plugin sandbox");
    }
    // Commands never block this side: a child that stops reading is one that stopped answering.
    fcntl(input[1], F_SETFL, fcntl(input[1], F_GETFL) | O_NONBLOCK);
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);
    child = std::make_unique<Child>();
    child->pid.store(pid);
    child->toChild = input[1];
    child->fromChild = output[0];
    child->errorsFromChild = errors[0];
}

void Client::launch()
{
    reader = std::thread([this] {
        const SignalStack crashStack;
        readOutput();
    });
}

void Client::readOutput()
{
    LineSplitter protocol(maxProtocolLine);
    LineSplitter printed(ChildOutput::maxTailLineBytes);
    int protocolEnd = child->fromChild;
    int printedEnd = child->errorsFromChild;
    char chunk[4096];

    auto takeProtocol = [&](const std::string& line, bool cut) {
        if (cut)
        {
            std::fprintf(stderr, "Plugin sandbox: a protocol line longer than %zu bytes was dropped\n", maxProtocolLine);
            return;
        }
        const std::lock_guard<std::mutex> guard(stateLock);
        if (output.take(line) == ChildOutput::Line::editorClosed)
            editorOpen.store(false);
        arrived.notify_all();
    };
    auto takePrinted = [&](const std::string& line, bool) {
        const std::lock_guard<std::mutex> guard(stateLock);
        output.keepPlain(line);
    };
    // True while the descriptor stays open.
    auto drain = [&](int descriptor, bool isProtocol) {
        // Bounded, so a helper that floods the pipe cannot keep the reader
        // from seeing that the child has ended.
        for (int chunks = 0; chunks < 64; ++chunks)
        {
            const auto got = readSome(descriptor, chunk, sizeof chunk);
            if (got < 0)
                return true;
            if (got == 0)
                return false;
            const auto size = static_cast<std::size_t>(got);
            if (isProtocol)
                protocol.append(chunk, size, takeProtocol);
            else
            {
                // Passed on as it comes: the child's diagnostics stay this process's diagnostics.
                [[maybe_unused]] const auto passed = write(STDERR_FILENO, chunk, size);
                printed.append(chunk, size, takePrinted);
            }
            if (size < sizeof chunk)
                return true;
        }
        return true;
    };

    // Ends with the child's output, or once the child has ended: a helper
    // its plug-in started may hold the pipes open for as long as it lives.
    while (protocolEnd >= 0 || printedEnd >= 0)
    {
        pollfd ends[2] = { { protocolEnd, POLLIN, 0 }, { printedEnd, POLLIN, 0 } };
        const bool childEnded = child->poll();
        if (poll(ends, 2, childEnded ? 0 : readerPollMs) < 0 && errno != EINTR)
            break;
        if (protocolEnd >= 0 && ends[0].revents != 0 && !drain(protocolEnd, true))
            protocolEnd = -1;
        if (printedEnd >= 0 && ends[1].revents != 0 && !drain(printedEnd, false))
            printedEnd = -1;
        if (childEnded)
            break; // what it wrote before it ended has just been read
    }
    if (!printed.unfinished().empty())
        takePrinted(printed.unfinished(), false);
    // Whatever the child started ends with it, and no zombie stays behind.
    child->kill();
    child->closeFromChild();
    child->closeErrorsFromChild();
    dead.store(true);
    done->post(); // an audio thread waiting for the dead child's answer returns now
    const std::lock_guard<std::mutex> guard(stateLock);
    readerEnded = true;
    arrived.notify_all();
}

bool Client::loadFinished(std::chrono::steady_clock::time_point waitUntil,
                          std::chrono::steady_clock::time_point giveUpAt, int limitSeconds)
{
    juce::var ready;
    bool ended = false;
    {
        std::unique_lock<std::mutex> guard(stateLock);
        arrived.wait_until(guard, waitUntil, [this] { return output.holds("ready") || readerEnded; });
        ready = output.takeMessage("ready");
        ended = readerEnded;
    }
    const bool timedOut = std::chrono::steady_clock::now() >= giveUpAt;
    if (ready.getDynamicObject() == nullptr && !ended && !timedOut)
        return false;
    removeRequestFile();

    if (ready.getDynamicObject() == nullptr)
    {
        // A child that crashed just as the time ran out is told as a crash;
        // only a caller that waits anyway (waitUntil is the limit) looks a while for it.
        const bool crashed = waitUntil == giveUpAt ? childEnded() : child->poll();
        juce::String failure = crashed ? "The plugin crashed while loading: " + child->exitReason()
                                       : "The plugin did not finish loading within " + juce::String(limitSeconds)
                                             + " seconds";
        {
            const std::lock_guard<std::mutex> guard(stateLock);
            if (output.lastError.isNotEmpty())
                failure << " (" << output.lastError << ")";
        }
        throw std::runtime_error(failure.toStdString());
    }
    takeReady(ready);
    return true;
}

void Client::takeReady(const juce::var& ready)
{
    loadAnswered = true;
    if (!isTrue(ready.getProperty("ok", false)))
    {
        const auto error = ready.getProperty("error", {}).toString();
        throw std::runtime_error(error.isNotEmpty() ? error.toStdString() : "The plugin could not be loaded");
    }

    // A child of another build lays the shared block out otherwise: it
    // refuses this block's version itself, and its answer is checked here.
    const auto version = ready.getProperty("wireVersion", {});
    if ((!version.isInt() && !version.isInt64()) || static_cast<int>(version) != static_cast<int>(kWireVersion))
        throw std::runtime_error("The plugin sandbox speaks another shared-block version ("
                                 + version.toString().toStdString() + ", this host " + std::to_string(kWireVersion) + ")");
    isInstrument = static_cast<bool>(ready.getProperty("isInstrument", false));
    keyInputs = std::clamp(static_cast<int>(ready.getProperty("keyInputs", 0)), 0, 2);
    name = ready.getProperty("name", {}).toString();
    parameters = ready.getProperty("parameters", {});
    if (const auto* list = parameters.getArray())
    {
        lastValues.assign(static_cast<std::size_t>(list->size()), -1.0f);
        pendingSlots.assign(static_cast<std::size_t>(list->size()), -1);
    }
    block->latencySamples.exchange(static_cast<std::int32_t>(static_cast<int>(ready.getProperty("latency", 0))));
    doing.store("idle");
}

bool Client::childEnded()
{
    return child == nullptr || child->waitFor(1000, 20);
}

void Client::send(const juce::var& message)
{
    if (message.getProperty("cmd", {}).toString() == "editor")
        editorOpen.store(true);
    if (child == nullptr || child->toChild < 0)
        return;
    const auto line = (toJsonLine(message) + "\n").toStdString();
    std::size_t written = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(commandWriteMs);
    while (written < line.size())
    {
        const auto put = write(child->toChild, line.data() + written, line.size() - written);
        if (put > 0)
        {
            written += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (put < 0 && errno == EAGAIN && left.count() > 0)
        {
            pollfd room { child->toChild, POLLOUT, 0 };
            poll(&room, 1, static_cast<int>(left.count()));
            continue;
        }
        // Gone, or its input stays full: the child stopped taking commands.
        if (put < 0 && errno == EAGAIN)
            dead.store(true);
        child->closeToChild();
        return;
    }
}

std::int32_t Client::post(const juce::String& command, const juce::var& arguments)
{
    const auto id = ++requestCounter;
    juce::var message = arguments.getDynamicObject() != nullptr ? arguments.clone() : juce::var(new juce::DynamicObject());
    message.getDynamicObject()->setProperty("cmd", command);
    message.getDynamicObject()->setProperty("reply", id);
    send(message);
    return id;
}

juce::var Client::takeReply(std::int32_t id, bool& ended)
{
    const std::lock_guard<std::mutex> guard(stateLock);
    ended = readerEnded;
    return output.takeMessage("reply:" + juce::String(id));
}

juce::var Client::request(const juce::String& command, const juce::var& arguments, int timeoutMs)
{
    const char* before = doing.exchange(command == "saveState" ? "saving its state" : "answering a request");
    const auto id = post(command, arguments);

    const juce::String key = "reply:" + juce::String(id);
    juce::var reply;
    {
        std::unique_lock<std::mutex> guard(stateLock);
        arrived.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                           [&] { return output.holds(key) || readerEnded; });
        reply = output.takeMessage(key);
    }
    doing.store(before);
    return reply;
}

void Client::prepare(double sampleRate, int largestBlock)
{
    constexpr int prepareTimeoutMs = 10000;
    if (dead.load())
        return; // switched off: no block will be sent again
    priorityShared.store(false);
    const auto confirmed = request("prepare", object({ { "sampleRate", sampleRate }, { "block", largestBlock } }),
                                   prepareTimeoutMs);
    if (confirmed.getDynamicObject() == nullptr)
        dead.store(true);
}

void Client::runOffline(bool offline, std::chrono::milliseconds stallLimit)
{
    offlineStallMs.store(offline ? std::max<std::int64_t>(stallLimit.count(), 1) : 0);
    send(object({ { "cmd", "offline" }, { "offline", offline } }));
}

void Client::release()
{
    send(object({ { "cmd", "release" } }));
}

void Client::setParameter(int index, float value)
{
    {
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

void Client::noteParameter(int index, float value)
{
    const std::lock_guard<std::mutex> guard(paramLock);
    if (index >= 0 && static_cast<std::size_t>(index) < lastValues.size())
        lastValues[static_cast<std::size_t>(index)] = value;
}

void Client::forgetParameterValues()
{
    const std::lock_guard<std::mutex> guard(paramLock);
    std::fill(lastValues.begin(), lastValues.end(), -1.0f);
}

juce::var Client::report()
{
    bool ended = child == nullptr || child->pid.load() <= 0 || child->poll();
    const bool late = lateBlocks.load() >= 3 || refusedFrames.load() > 0 || stalled.load();
    // A crash handler may still be writing its report; a child that was
    // late or refused a block has had its time.
    if (!ended)
        ended = child->waitFor(late ? 100 : 1000, 10);
    juce::Array<juce::var> lines;
    {
        const std::lock_guard<std::mutex> guard(stateLock);
        lines = output.tailLines();
    }
    auto* members = new juce::DynamicObject();
    members->setProperty("name", name);
    members->setProperty("doing", juce::String(doing.load()));
    members->setProperty("editorOpen", editorOpen.load());
    juce::String exit;
    if (const int refused = refusedFrames.load(); refused > 0 && !ended)
        exit << "refused a block of " << refused << " frames, longer than it was prepared for; switched off";
    else if (!ended && stalled.load())
        exit = "stopped answering (an offline block outlasted the stall limit), switched off";
    else if (!ended && lateBlocks.load() >= 3)
        exit = "stopped answering (3 audio blocks late), switched off";
    else
        exit = child != nullptr ? child->exitReason() : juce::String("ended (exit status unknown)");
    members->setProperty("exit", exit);
    // A switched-off child that still runs (hung, spinning, refusing blocks)
    // is ended now, with whatever its plug-in started.
    if (!ended && dead.load())
        child->kill();
    members->setProperty("output", lines);
    return juce::var(members);
}

std::vector<juce::var> Client::takeEvents()
{
    std::vector<juce::var> taken;
    const std::lock_guard<std::mutex> guard(stateLock);
    taken.swap(output.events);
    return taken;
}

int Client::latencySamples() const
{
    return block != nullptr ? block->latencySamples.load() : 0;
}

void Client::removeRequestFile()
{
    if (!requestFile.empty())
        unlink(requestFile.c_str());
    requestFile.clear();
}

void Client::shutdown()
{
    send(object({ { "cmd", "quit" } }));
    if (child != nullptr)
    {
        // A child still loading has nothing to save and may never read "quit".
        child->waitFor(child->pid.load() > 0 && loadAnswered ? 1500 : 0, 10);
        // Also ends what its plug-in started, and reaps it.
        child->kill();
        child->closeToChild();
    }
    if (reader.joinable())
        reader.join();
    child.reset();
    block = nullptr;
    done.reset();
    go.reset();
    region.reset();
    removeRequestFile();
}
} // namespace vorn::sandbox
