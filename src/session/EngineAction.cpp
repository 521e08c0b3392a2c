// The "engine" action: a long-lived session that plays mixes on the audio
// device, driven by command lines on standard input and reporting events on
// standard output, all from the main (message) thread.
#include "session/EngineAction.h"

#include "session/Session.h"

#include "app/AudioDriverModules.h"
#include "app/CommandQueue.h"
#include "app/Fields.h"
#include "app/Json.h"
#include "app/OutputLines.h"
#include "app/TerminationSignals.h"
#include "engine/Mix.h"
#include "live/QueuedWindowEvents.h"
#include "sandbox/parent/AbandonedNames.h"
#include "session/Answers.h"
#include "session/Commands.h"
#include "session/EditorCommand.h"
#include "session/Events.h"
#include "session/LatencyEvents.h"

#include <new>
#include <algorithm>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int messageSliceMilliseconds = 5;
constexpr std::size_t commandsPerSlice = 4096;

void openDefaultDevice(juce::AudioDeviceManager& devices)
{
    const auto error = devices.initialiseWithDefaultDevices(0, 2);
    if (error.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr)
        throw std::runtime_error(("No audio output device: " + error).toStdString());
    keepAudioDriverModulesLoaded();
}

// Runs every waiting line in order; false once a "quit" was seen (the rest of
// the batch is dropped).
bool runLines(Session& session, CommandQueue& queue)
{
    // A slice at a time, so events keep coming while a flood of commands is
    // served; a mix still being built holds the lines after it.
    for (std::size_t n = 0; n < commandsPerSlice && !session.mixBuild.running(); ++n)
    {
        const auto lines = queue.takeLines(1);
        if (lines.empty())
            break;
        const auto command = parseObjectLine(lines.front());
        if (command.isVoid())
            continue;
        if (command.getProperty("cmd", {}).toString() == "quit")
            return false;
        const auto answer = answerCommand(session, command);
        if (!answer.isVoid())
            emit(answer);
    }
    return true;
}

bool owesAnswers(Engine& engine)
{
    const auto slots = engine.allSlots();
    return std::any_of(slots.begin(), slots.end(), [](const auto& entry) { return entry.second->owesAnswers(); });
}

void endSession(Session& session)
{
    session.mixBuild.drop();
    session.bounce.end(session);
    session.loads.abandon();
    closeEditors(session.engine);
    session.devices.removeAudioCallback(&session.engine);
    session.devices.closeAudioDevice();
    session.engine.setMix(nullptr);
    session.engine.releaseRetired(true);
}
} // namespace

juce::var answerCommand(Session& session, const juce::var& command)
{
    return answerWith(command, [&] { return runCommand(session, command.getProperty("cmd", {}).toString(), command); });
}

int Session::rebuildMix()
{
    if (!mixJson.isObject())
        return 0;
    juce::StringArray missing;
    std::shared_ptr<const EngineMix> mix = readMix(engine, mixJson, missing);
    const int latency = mix->latency;
    engine.setMix(std::move(mix));
    mixMissing = missing;
    return latency;
}

void Session::putSlot(const juce::String& name, std::shared_ptr<EngineSlot> loaded)
{
    const auto old = engine.putSlot(name, std::move(loaded));
    const auto mix = engine.currentMix();
    if (mix == nullptr)
        return;
    const bool held = old != nullptr && std::any_of(mix->slotLatencies.begin(), mix->slotLatencies.end(),
                                                    [&](const SlotLatency& entry) { return entry.slot == old; });
    if (!held && !mixMissing.contains(name))
        return;
    try
    {
        rebuildMix();
    }
    catch (const std::exception&)
    {
        // The old instance plays on; the engine keeps it prepared and its failures are reported.
    }
}

juce::var runEngine(const juce::var& request)
{
    watchTerminationSignals();
    // What sessions killed outright left: this one's names are taken from
    // the same folders.
    sandbox::removeAbandonedNames();
    Session session;
    const int threads = has(request, "threads") ? static_cast<int>(integer(request, "threads", 1, 64))
                                                : Engine::renderThreadsOfMachine();
    session.engine.useRenderThreads(threads, true);
    openDefaultDevice(session.devices);

    // The reader thread is never joined, so the queue lives as long as the process.
    static auto* const queue = new CommandQueue();
    queue->startReading();
    session.devices.addAudioCallback(&session.engine);

    SessionEvents events(session);
    LatencyEvents latencies(session);
    events.ready();
    bool quit = false;
    while (!(quit = !runLines(session, *queue)) && !queue->exhausted() && !terminationRequested()
           && juce::MessageManager::getInstance()->runDispatchLoopUntil(messageSliceMilliseconds))
    {
        deliverQueuedWindowEvents();
        session.engine.releaseRetired();
        events.forwardSlotEvents();
        events.reportFailures();
        // While a bounce runs, the mix and slots stay as it found them and
        // the device plays silence: no loads finish, no positions or levels.
        if (session.bounce.running())
        {
            if (session.bounce.follow(session))
                events.resume();
            continue;
        }
        // Loads and latency changes are stored once the mix being built is.
        if (!session.mixBuild.running() || session.mixBuild.follow(session))
        {
            session.loads.finish(session);
            latencies.follow();
        }
        events.periodic();
    }

    // The input ended: a mix still being built, and what its commands still
    // wait for from a sandbox (a state save, a window, a parameter), are
    // answered before the session ends, each within its own time limit.
    // "quit" and a termination signal end at once.
    while (!quit && !terminationRequested() && (owesAnswers(session.engine) || session.mixBuild.running())
           && juce::MessageManager::getInstance()->runDispatchLoopUntil(messageSliceMilliseconds))
    {
        deliverQueuedWindowEvents();
        session.mixBuild.follow(session);
        events.forwardSlotEvents();
        events.reportFailures();
        events.periodic();
    }
    endSession(session);
    return object({ { "ok", true }, { "engine", "stopped" } });
}
} // namespace vorn
