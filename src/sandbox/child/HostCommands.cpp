/*
 * Carries out the parent's command lines on the main thread, between short turns of the message
 * loop. A line passes from the queue through `execute`, which parses it and turns exceptions into
 * error answers, to `run`, which picks the command by name. Commands that prepare, release or edit
 * the plug-in take `processLock`, which the audio thread holds during a block; saving a state does
 * not. `quitFlag` is shared with that thread too: once it is set, both loops end.
 */
#include "sandbox/child/HostCommands.h"

#include "app/Fields.h"
#include "app/Json.h"
#include "app/OutputLines.h"
#include "app/TerminationSignals.h"
#include "hosting/ParameterEdit.h"
#include "hosting/ParameterLookup.h"
#include "hosting/Programs.h"
#include "hosting/PluginSettings.h"
#include "live/QueuedWindowEvents.h"

#include <algorithm>
#include <stdexcept>

namespace vorn::sandbox
{
HostCommands::HostCommands(juce::AudioPluginInstance& instance, const LatencyReader& latency, SharedBlock& block,
                           BlockWork& work)
    : instance(instance), latency(latency), block(block), work(work)
{
}

HostCommands::~HostCommands()
{
    // Closes the window while the other members, `self` among them, still exist.
    editor.reset();
}

void HostCommands::serve(CommandQueue& queue)
{
    while (!quitFlag.load())
    {
        for (const auto& line : queue.takeLines())
        {
            execute(line);
            if (quitFlag.load())
                break; // "quit" drops the rest of the batch
        }
        // Lines may have arrived between the take above and this check, so the queue is emptied
        // once more before the end of input counts as "quit".
        if (queue.ended.load())
        {
            for (const auto& line : queue.takeLines())
            {
                if (quitFlag.load())
                    break;
                execute(line);
            }
            quitFlag.store(true);
        }
        if (terminationRequested())
            break; // as at the end of input
        // Gives windows and posted callbacks about 10 ms, which is also roughly how long a new
        // command may wait. A false result means the message loop itself was told to quit.
        if (quitFlag.load() || !juce::MessageManager::getInstance()->runDispatchLoopUntil(10))
            break;
        deliverQueuedWindowEvents();
    }
    // Termination and the end of the message loop get here without setting the flag, and the audio
    // thread can be joined only once it is set.
    quitFlag.store(true);
}

void HostCommands::execute(const std::string& line)
{
    const auto command = parseObjectLine(line);
    if (command.isVoid())
        return;
    try
    {
        run(command, command.getProperty("cmd", {}).toString());
    }
    catch (const std::exception& error)
    {
        // The caller's own `reply` value is echoed so that it can match the answer to its command;
        // a null one counts as absent. Either way `serve` goes on with the next line.
        const auto reply = command.getProperty("reply", {});
        if (has(command, "reply") && !reply.isVoid())
            say(object({ { "reply", reply }, { "ok", false }, { "error", juce::String::fromUTF8(error.what()) } }));
    }
}

// A name that matches no branch is ignored without an answer. Some commands, such as "offline" and
// "release", send nothing on success even when they carry a `reply`.
void HostCommands::run(const juce::var& command, const juce::String& name)
{
    if (name == "quit")
    {
        quitFlag.store(true);
    }
    else if (name == "prepare")
    {
        const double rate = number(command, "sampleRate", 8000.0, 384000.0);
        const int blockSize = static_cast<int>(integer(command, "block", 16, 16384));
        {
            // Keeps the audio thread out while the plug-in is between two preparations. The
            // arguments were read before, so an exception from reading them leaves the old
            // preparation in place.
            const std::lock_guard<std::mutex> guard(processLock);
            instance.releaseResources();
            instance.setRateAndBufferSizeDetails(rate, blockSize);
            instance.prepareToPlay(rate, blockSize);
            work.preparedFrames = blockSize;
            // Stored here as well as after each block, so the parent can read the new latency
            // before a block has run.
            block.latencySamples.exchange(latency.current());
        }
        // The parent waits for this before it sends blocks of the new size.
        if (has(command, "reply"))
            reply(command);
    }
    else if (name == "offline")
    {
        // Read by the plug-in when it is prepared next, which follows.
        const std::lock_guard<std::mutex> guard(processLock);
        instance.setNonRealtime(static_cast<bool>(field(command, "offline")));
    }
    else if (name == "release")
    {
        const std::lock_guard<std::mutex> guard(processLock);
        instance.releaseResources();
        // With 0 here, processSharedBlock refuses even a block of one frame: it writes silence and
        // sets the count to -1.
        work.preparedFrames = 0;
    }
    else if (name == "param" && (has(command, "id") || has(command, "name") || has(command, "text")))
    {
        // Named as users name it: found and read here, where the plug-in is.
        const auto setting = resolveSetting(instance, readParameterSetting(command));
        {
            // Only the edit itself is locked; the lookup above runs without making a block wait.
            const std::lock_guard<std::mutex> guard(processLock);
            editParameter(*instance.getParameters().getUnchecked(setting.index), setting.value);
        }
        if (has(command, "reply"))
            reply(command);
    }
    else if (name == "program")
    {
        const auto choice = readProgramChoice(command);
        {
            const std::lock_guard<std::mutex> guard(processLock);
            applyProgram(instance, choice);
        }
        if (has(command, "reply"))
            reply(command);
    }
    else if (name == "param")
    {
        const auto& parameters = instance.getParameters();
        // With 3 parameters the limits are 0 to 2. With none, `max` keeps them at 0 to 0, and the
        // size check below stops index 0 from reaching the empty list.
        const auto index = integer(command, "index", 0, std::max(parameters.size() - 1, 0));
        const auto value = static_cast<float>(number(command, "value", 0.0, 1.0));
        const std::lock_guard<std::mutex> guard(processLock);
        if (index < parameters.size())
        {
            editParameter(*parameters.getUnchecked(static_cast<int>(index)), value);
        }
    }
    else if (name == "saveState")
    {
        const auto target = text(command, "path");
        // Without the processing lock, as a host saves a project while it
        // plays: a plug-in slow to give its state never makes a block late.
        if (readStateFormat(command) == StateFormat::vstpreset)
            savePreset(instance, target, "path");
        else
            writeState(takeState(instance), target, "path");
        // Reached only once the state has been written; an exception on the way becomes the error
        // answer in `execute`.
        reply(command);
    }
    else if (name == "parameters")
    {
        reply(command);
    }
    else if (name == "editor")
    {
        // Whether the window is new or was only raised, `editor` is set afterwards, so its size
        // can go into the answer.
        const bool opened = showEditor();
        if (has(command, "reply"))
            say(object({ { "reply", command.getProperty("reply", {}) }, { "ok", true }, { "opened", opened },
                         { "width", editor->getWidth() }, { "height", editor->getHeight() } }));
    }
    else if (name == "closeEditor")
    {
        // "asUser": as the close button does, so "editorClosed" follows.
        if (editor != nullptr && command.getProperty("asUser", false) == juce::var(true))
            editor->closeButtonPressed();
        else
            editor.reset();
    }
}

void HostCommands::reply(const juce::var& command)
{
    // Sends the whole parameter list, since a program or a single edit may change other parameters
    // too.
    say(object({ { "reply", command.getProperty("reply", {}) }, { "ok", true }, { "parameters", parameterList(instance) } }));
}

bool HostCommands::showEditor()
{
    if (editor != nullptr)
    {
        editor->toFront(true);
        return false;
    }
    // Comes before the window is made, so an exception here leaves `editor` empty.
    requireDisplay();
    editor = std::make_unique<SandboxEditor>(instance, nullptr);
    auto* window = editor.get();
    // Posted: by the time it runs these commands may be gone, with the window.
    editor->onClose = [alive = std::weak_ptr<HostCommands*>(self), window] {
        // Locking keeps only the stored pointer alive, not the commands it points to; that is
        // enough because this callback runs on the thread that serves them.
        const auto owner = alive.lock();
        if (owner == nullptr)
            return;
        auto& commands = **owner;
        // The window may have been closed by command or replaced meanwhile.
        if (commands.editor.get() != window)
            return;
        // The window goes before the event is sent, and the event carries the parameters as the
        // user left them.
        commands.editor.reset();
        say(object({ { "event", "editorClosed" }, { "parameters", parameterList(commands.instance) } }));
    };
    return true;
}
} // namespace vorn::sandbox
