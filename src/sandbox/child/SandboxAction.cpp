// The "sandbox" action: hosts one plug-in for a parent's client, with the
// audio through the shared block and commands on standard input.
#include "sandbox/child/SandboxAction.h"

#include "app/CommandQueue.h"
#include "app/Fields.h"
#include "app/OutputLines.h"
#include "app/TerminationSignals.h"
#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"
#include "sandbox/child/HostAudio.h"
#include "sandbox/child/HostCommands.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace vorn::sandbox
{
namespace
{
struct Loaded
{
    // Declared in this order so that the instance goes before its selection.
    std::unique_ptr<SelectedPlugin> selection;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // The plug-in's current latency: the framework's instance learns of a
    // change only through the message loop. After `instance`, which it uses.
    std::unique_ptr<LatencyReader> latency;
    MainBuses buses;
};

void load(Loaded& plugin, const juce::var& request, double rate, int blockSize, SandboxPlayHead& playHead,
          SharedBlock& block)
{
    const auto reference = readPluginReference(request);
    plugin.selection = std::make_unique<SelectedPlugin>(reference);
    plugin.description = *plugin.selection->choose(reference);
    plugin.instance = plugin.selection->create(plugin.description, rate, blockSize);
    auto& instance = *plugin.instance;
    loadSettings(instance, reference);
    const bool key = has(request, "key") && static_cast<bool>(request["key"]);
    plugin.buses = configureStereo(instance, plugin.description.isInstrument,
                                   {key, plugin.selection->embeddedKeyChannels(plugin.description)});
    instance.setNonRealtime(false);
    instance.setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    instance.setPlayHead(&playHead);
    instance.setRateAndBufferSizeDetails(rate, blockSize);
    instance.prepareToPlay(rate, blockSize);
    plugin.latency = std::make_unique<LatencyReader>(instance);
    block.latencySamples.exchange(plugin.latency->current());
}

// Ends the sandbox's whole process group, which it leads: the sandbox and the
// helpers its plug-in started, whom the parent-death signal would not reach.
// A sandbox started by hand, in a group not its own, ends alone.
void parentEnded(int)
{
    if (getpgrp() == getpid())
        kill(0, SIGKILL);
    kill(getpid(), SIGKILL);
}

// The sandbox must not outlive the session it serves: it ends, with its
// helpers, when its parent ends, and ends itself when the parent is already gone.
void followParent(const juce::var& request)
{
    // A real-time signal plug-ins have no reason to use.
    const int parentDeathSignal = SIGRTMIN + 6;
    struct sigaction action {};
    action.sa_handler = parentEnded;
    sigemptyset(&action.sa_mask);
    if (sigaction(parentDeathSignal, &action, nullptr) == 0)
        prctl(PR_SET_PDEATHSIG, parentDeathSignal);
    else
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (has(request, "parent") && getppid() != static_cast<pid_t>(integer(request, "parent", 1, 4194304)))
        throw std::runtime_error("The session that started this sandbox has ended");
}
} // namespace

juce::var runSandbox(const juce::var& request)
{
    followParent(request);
    watchTerminationSignals();
    const auto mappingName = text(request, "mapping");
    const auto goName = text(request, "go");
    const auto doneName = text(request, "done");
    Region region(mappingName, false);
    Signal go(goName, false);
    Signal done(doneName, false);
    // Both sides hold the objects now: without their names nothing is left
    // behind, however either process ends.
    unlinkSandboxNames(mappingName, goName, doneName);
    const double rate = number(request, "sampleRate", 8000.0, 384000.0);
    const int blockSize = static_cast<int>(integer(request, "block", 16, 16384));
    auto& block = region.block();

    SandboxPlayHead playHead;
    Loaded plugin;
    try
    {
        // Read before anything else of the block: its layout is this version's only if the number matches.
        if (block.version != kWireVersion)
            throw std::runtime_error("The shared block has version " + std::to_string(block.version)
                                     + ", this sandbox reads version " + std::to_string(kWireVersion));
        load(plugin, request, rate, blockSize, playHead, block);
    }
    catch (const std::exception& error)
    {
        say(object({ { "event", "ready" }, { "ok", false }, { "error", juce::String::fromUTF8(error.what()) } }));
        plugin.latency.reset();
        plugin.instance.reset();
        plugin.selection.reset();
        return object({ { "ok", false } });
    }

    auto& instance = *plugin.instance;
    say(object({ { "event", "ready" },
                 { "ok", true },
                 { "isInstrument", plugin.description.isInstrument },

                 { "name", plugin.description.name },
                 { "parameters", parameterList(instance) },
                 { "latency", plugin.latency->current() },
                 { "wireVersion", static_cast<int>(kWireVersion) },
                 { "keyInputs", plugin.buses.keys } }));

    {
        BlockWork work(instance, *plugin.latency, playHead);
        work.preparedFrames = blockSize;
        work.buses = plugin.buses;
        HostCommands host(instance, *plugin.latency, block, work);
        AudioThread audio(block, go, done, work, host.processLock, host.quitFlag);
        // The reader thread may stay blocked on standard input after this
        // action returns, so its queue lives for the rest of the process.
        static auto* queue = new CommandQueue();
        queue->startReading();
        host.serve(*queue);
        audio.stop();
    }

    instance.releaseResources();
    plugin.latency.reset();
    plugin.instance.reset();
    plugin.selection.reset();
    return object({ { "ok", true }, { "sandbox", "stopped" } });
}
} // namespace vorn::sandbox
