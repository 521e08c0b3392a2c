// The "sandbox" action: hosts one plug-in for a parent's client, with the
// audio through the shared block and commands on standard input.
#include "app/Actions.h"
#include "app/CommandQueue.h"
#include "app/Fields.h"
#include "app/OutputLines.h"
#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"
#include "sandbox/HostAudio.h"
#include "sandbox/SandboxEditor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vorn::sandbox
{
namespace
{
// Filled step by step by load, where each part is built from the ones before it. runSandbox
// empties it in the reverse order.
struct Loaded
{
    // Declared in this order so that the instance goes before its selection.
    std::unique_ptr<SelectedPlugin> selection;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // The plug-in's current latency: the framework's instance learns of a
    // change only through the message loop. After `instance`, which it uses.
    std::unique_ptr<LatencyReader> latency;
};

// Makes the plug-in ready to process: choose, create, restore its settings, set the buses, then
// prepare. An exception may leave the plug-in partly filled; runSandbox catches it and clears what
// is there.
void load(Loaded& plugin, const juce::var& request, double rate, int blockSize, SandboxPlayHead& playHead,
          SharedBlock& block)
{
    plugin.selection = std::make_unique<SelectedPlugin>(request);
    plugin.description = *plugin.selection->choose(request);
    plugin.instance = plugin.selection->create(plugin.description, rate);
    auto& instance = *plugin.instance;
    loadSettings(instance, request);
    configureStereo(instance, plugin.description.isInstrument);
    instance.setNonRealtime(false);
    instance.setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    // The instance keeps this pointer, so the play head must outlive it; runSandbox declares it
    // before the plug-in for that reason.
    instance.setPlayHead(&playHead);
    instance.setRateAndBufferSizeDetails(rate, blockSize);
    instance.prepareToPlay(rate, blockSize);
    plugin.latency = std::make_unique<LatencyReader>(instance);
    // Stored before "ready" is announced, so the shared block already holds the latency when the
    // parent reads that message.
    block.latencySamples.exchange(plugin.latency->current());
}

// Serves commands on the main thread while the audio thread processes blocks.
class Host
{
public:
    // Keeps references only: the instance, the latency reader and the block must outlive the host.
    Host(juce::AudioPluginInstance& instance, const LatencyReader& latency, SharedBlock& block)
        : instance(instance), latency(latency), block(block)
    {
    }

    // The editor was built on the instance, so it has to go before runSandbox destroys the
    // plug-in.
    ~Host() { editor.reset(); }

    // Runs until "quit", the end of standard input or the message loop's end.
    void serve(CommandQueue& queue)
    {
        // Alternates between waiting commands and up to 10 ms of the message loop, which keeps the
        // editor window alive. A command therefore normally waits about 10 ms at most before it is
        // seen.
        while (!quitFlag.load())
        {
            for (const auto& line : queue.takeLines())
            {
                execute(line);
                if (quitFlag.load())
                    break; // "quit" drops the rest of the batch
            }
            if (queue.ended.load())
            {
                // Lines may have arrived between the first take and the moment the input ended, so
                // the queue is emptied once more before quitting.
                for (const auto& line : queue.takeLines())
                {
                    if (quitFlag.load())
                        break;
                    execute(line);
                }
                quitFlag.store(true);
            }
            // The message loop returns false when it has been told to stop, which ends serving as
            // well.
            if (quitFlag.load() || !juce::MessageManager::getInstance()->runDispatchLoopUntil(10))
                break;
        }
        // Covers the exit through the message loop, where no command has set the flag. The audio
        // thread holds a reference to it.
        quitFlag.store(true);
    }

    // Shared with the audio thread: commands that touch the instance's processing state hold it,
    // so no block runs halfway through such a change.
    std::mutex processLock;
    std::atomic<bool> quitFlag { false };

private:
    // Runs one line of input. Text that does not parse to an object is ignored, and an exception
    // from a command does not end the host.
    void execute(const std::string& line)
    {
        const auto command = juce::JSON::parse(juce::String::fromUTF8(line.data(), static_cast<int>(line.size())));
        if (command.getDynamicObject() == nullptr)
            return;
        try
        {
            run(command, command.getProperty("cmd", {}).toString());
        }
        catch (const std::exception& error)
        {
            const auto reply = command.getProperty("reply", {});
            // An error is answered only when the sender gave a reply number to match it with; for
            // commands such as "param" nobody waits, and it is dropped.
            if (has(command, "reply") && !reply.isVoid())
                say(object({ { "reply", reply }, { "ok", false }, { "error", juce::String::fromUTF8(error.what()) } }));
        }
    }

    // Carries out one command by name; an unknown name does nothing.
    void run(const juce::var& command, const juce::String& name)
    {
        if (name == "quit")
        {
            quitFlag.store(true);
        }
        else if (name == "prepare")
        {
            // Both arguments are read before the lock is taken, so a bad request leaves the
            // plug-in as it was.
            const double rate = number(command, "sampleRate", 8000.0, 384000.0);
            const int blockSize = static_cast<int>(integer(command, "block", 16, 16384));
            // One hold covers the release and the new preparation, so that the audio thread cannot
            // process with released resources in between.
            const std::lock_guard<std::mutex> guard(processLock);
            instance.releaseResources();
            instance.setRateAndBufferSizeDetails(rate, blockSize);
            instance.prepareToPlay(rate, blockSize);
            block.latencySamples.exchange(latency.current());
        }
        else if (name == "release")
        {
            const std::lock_guard<std::mutex> guard(processLock);
            instance.releaseResources();
        }
        else if (name == "param")
        {
            const auto& parameters = instance.getParameters();
            // With no parameters the upper bound would be -1, so it is raised to 0. Index 0 then
            // passes here and is turned away by the size check below, and nothing is set.
            const auto index = integer(command, "index", 0, std::max(parameters.size() - 1, 0));
            const auto value = static_cast<float>(number(command, "value", 0.0, 1.0));
            const std::lock_guard<std::mutex> guard(processLock);
            if (index < parameters.size())
            {
                auto* parameter = parameters.getUnchecked(static_cast<int>(index));
                // The gesture calls bracket the change so that listeners see it as one complete
                // edit.
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost(value);
                parameter->endChangeGesture();
            }
        }
        else if (name == "saveState")
        {
            const auto target = text(command, "path");
            {
                // The lock ends with the saving; the reply is written without it, so a slow pipe
                // cannot hold up the audio thread.
                const std::lock_guard<std::mutex> guard(processLock);
                saveState(instance, target);
            }
            reply(command);
        }
        else if (name == "parameters")
        {
            // Needs no work of its own, since a reply carries the parameter list anyway.
            reply(command);
        }
        else if (name == "editor")
        {
            showEditor();
        }
        else if (name == "closeEditor")
        {
            editor.reset();
        }
    }

    // Returns the sender's reply number unchanged, so that Client::request can find its answer,
    // and adds the current parameters, which may have changed since "ready".
    void reply(const juce::var& command)
    {
        say(object({ { "reply", command.getProperty("reply", {}) }, { "ok", true }, { "parameters", parameterList(instance) } }));
    }

    void showEditor()
    {
        // There is at most one editor window: a second request brings the open one to the front.
        if (editor != nullptr)
        {
            editor->toFront(true);
            return;
        }
        editor = std::make_unique<SandboxEditor>(instance, instance.getName());
        auto* window = editor.get();
        editor->onClose = [this, window] {
            // The window may have been closed by command or replaced meanwhile.
            if (editor.get() != window)
                return;
            editor.reset();
            say(object({ { "event", "editorClosed" }, { "parameters", parameterList(instance) } }));
        };
    }

    juce::AudioPluginInstance& instance;
    const LatencyReader& latency;
    SharedBlock& block;
    std::unique_ptr<SandboxEditor> editor;
};
} // namespace

// Loads the plug-in, reports the outcome as a "ready" line, then serves commands here while a
// second thread processes audio. The mapping and signal names come from the request that the
// parent wrote, and the parent made those objects before starting this process.
juce::var runSandbox(const juce::var& request)
{
    Region region(text(request, "mapping"), false);
    Signal go(text(request, "go"), false);
    Signal done(text(request, "done"), false);
    const double rate = number(request, "sampleRate", 8000.0, 384000.0);
    const int blockSize = static_cast<int>(integer(request, "block", 16, 16384));
    auto& block = region.block();

    SandboxPlayHead playHead;
    Loaded plugin;
    try
    {
        load(plugin, request, rate, blockSize, playHead, block);
    }
    catch (const std::exception& error)
    {
        // The failure goes out as a "ready" message too, so the parent stops waiting and can throw
        // this text as its own error.
        say(object({ { "event", "ready" }, { "ok", false }, { "error", juce::String::fromUTF8(error.what()) } }));
        // The latency reader uses the instance, and the instance depends on its selection, so they
        // are released in this order.
        plugin.latency.reset();
        plugin.instance.reset();
        plugin.selection.reset();
        return object({ { "ok", false } });
    }

    auto& instance = *plugin.instance;
    // Sent once the plug-in is prepared. Commands the parent writes before the queue starts
    // reading wait in the pipe.
    say(object({ { "event", "ready" },
                 { "ok", true },
                 { "isInstrument", plugin.description.isInstrument },
                 { "name", plugin.description.name },
                 { "parameters", parameterList(instance) },
                 { "latency", plugin.latency->current() } }));

    {
        // The audio thread refers to the work, the lock and the quit flag, so it is declared last
        // and destroyed first.
        Host host(instance, *plugin.latency, block);
        BlockWork work(instance, *plugin.latency, playHead);
        AudioThread audio(block, go, done, work, host.processLock, host.quitFlag);
        // The reader thread may stay blocked on standard input after this
        // action returns, so its queue lives for the rest of the process.
        static auto* queue = new CommandQueue();
        queue->startReading();
        host.serve(*queue);
        // Comes before releaseResources, so that no block is being processed when the plug-in
        // gives up its buffers.
        audio.stop();
    }

    instance.releaseResources();
    plugin.latency.reset();
    plugin.instance.reset();
    plugin.selection.reset();
    return object({ { "ok", true }, { "sandbox", "stopped" } });
}
} // namespace vorn::sandbox
