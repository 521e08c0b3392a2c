#include "scan/Examination.h"

#include "app/Fields.h"
#include "app/JsonWriter.h"
#include "sandbox/parent/OwnProgram.h"
#include "sandbox/parent/RequestFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn::scan
{
namespace
{
constexpr std::size_t maxOutput = 64u << 20; // a child that writes more is not answering

// The last line of the child's output that is a JSON object: its result line.
juce::var resultLine(const std::string& output)
{
    std::size_t end = output.size();
    while (end > 0)
    {
        const auto start = output.rfind('\n', end - 1);
        const auto begin = start == std::string::npos ? 0 : start + 1;
        const auto line = parseObjectLine(std::string_view(output).substr(begin, end - begin));
        if (line.getDynamicObject() != nullptr)
            return line;
        if (start == std::string::npos)
            break;
        end = start;
    }
    return {};
}
} // namespace

juce::var scannedPlugins(const juce::var& inspectReply)
{
    juce::Array<juce::var> plugins;
    for (const auto& plugin : arrayOrNone(inspectReply["plugins"]))
    {
        auto* entry = new juce::DynamicObject();
        if (auto* members = plugin.getDynamicObject())
            for (const auto& member : members->getProperties())
                if (member.name.toString() != "parameters")
                    entry->setProperty(member.name, member.value);
        plugins.add(juce::var(entry));
    }
    return plugins;
}

Examination::Examination(const Module& module, std::chrono::steady_clock::time_point deadline)
    : examined(module), due(deadline)
{
    // The same examination "inspect" makes, so every format it hosts is scanned alike.
    const auto request = object({ { "action", "inspect" },
                                  { "pluginPath", juce::String::fromUTF8(module.path.c_str()) },
                                  { "format", module.format },
                                  { "details", true } });
    requestFile = sandbox::writeRequestFile("vorn-scan-" + std::to_string(getpid()) + "-",
                                            toJsonLine(request).toStdString());
    int pipe[2];
    if (requestFile.empty() || pipe2(pipe, O_CLOEXEC) != 0)
    {
        result = object({ { "format", module.format }, { "outcome", "crashed" }, { "exitStatus", -1 } });
        finished = true;
        return;
    }
    const pid_t pid = startOwnProgram(requestFile.string(), -1, pipe[1], STDERR_FILENO);
    close(pipe[1]);
    if (pid < 0)
    {
        close(pipe[0]);
        result = object({ { "format", module.format }, { "outcome", "crashed" }, { "exitStatus", -1 } });
        finished = true;
        return;
    }
    // No core files from plug-ins that crash while scanned, whatever limit
    // the scan itself was given: a scan crashes plug-ins by design.
    const struct rlimit none { 0, 0 };
    prlimit(pid, RLIMIT_CORE, &none, nullptr);
    fcntl(pipe[0], F_SETFL, fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
    // Its end is seen at once, not at the next look (without it, the scan still
    // looks every few tens of milliseconds).
    endWatch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    child.pid.store(pid);
    child.fromChild = pipe[0];
}

Examination::~Examination()
{
    if (endWatch >= 0)
        close(endWatch);
    child.kill();
    if (!requestFile.empty())
        unlink(requestFile.c_str());
}

void Examination::readAvailable()
{
    char chunk[8192];
    while (child.fromChild >= 0)
    {
        const auto got = read(child.fromChild, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            if (got == 0 || errno != EAGAIN)
                child.closeFromChild();
            return;
        }
        if (written.size() < maxOutput)
            written.append(chunk, static_cast<std::size_t>(got));
    }
}

bool Examination::advance()
{
    if (finished)
        return true;
    readAvailable();
    // Once the child has ended, all it wrote is in the pipe (a helper may hold it open).
    if (child.poll())
    {
        readAvailable();
        finish(false);
    }
    else if (std::chrono::steady_clock::now() >= due)
        finish(true);
    return finished;
}

void Examination::finish(bool timedOut)
{
    // Also ends what its plug-in started, and reaps the child.
    child.kill();
    child.closeFromChild();
    if (endWatch >= 0)
        close(endWatch);
    endWatch = -1;
    if (!requestFile.empty())
        unlink(requestFile.c_str());
    requestFile.clear();
    finished = true;

    auto* members = new juce::DynamicObject();
    result = juce::var(members);
    members->setProperty("format", examined.format);
    if (timedOut)
    {
        members->setProperty("outcome", "timedOut");
        return;
    }
    const int status = child.status.load();
    const int signal = status & 0x7f;
    const auto reply = resultLine(written);
    if (signal == 0 && reply.getDynamicObject() != nullptr)
    {
        const int exitStatus = (status >> 8) & 0xff;
        if (exitStatus == 0 && reply["ok"].isBool() && static_cast<bool>(reply["ok"]))
        {
            members->setProperty("outcome", "ok");
            members->setProperty("plugins", scannedPlugins(reply));
            return;
        }
        if (exitStatus == 1 && reply["ok"].isBool() && !static_cast<bool>(reply["ok"]))
        {
            members->setProperty("outcome", "refused");
            members->setProperty("error", reply["error"].toString());
            return;
        }
    }
    members->setProperty("outcome", "crashed");
    if (signal != 0)
        members->setProperty("signal", signal);
    else
        members->setProperty("exitStatus", (status >> 8) & 0xff);
}
} // namespace vorn::scan
