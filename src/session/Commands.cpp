// The commands of an engine session: assets, slots, mixes, transport and the
// per-slot plug-in commands. Device and editor commands live beside this file.
#include "session/Commands.h"

#include "app/Fields.h"
#include "app/OutputLines.h"
#include "engine/Mix.h"
#include "fx/ReadValues.h"
#include "session/Answers.h"
#include "session/Devices.h"
#include "session/EditorCommand.h"
#include "session/InProcessSlot.h"
#include "session/SlotLoads.h"

#include <cmath>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr std::int64_t maxAssetId = 1099511627776;
constexpr std::int64_t maxTransportId = 1125899906842624;

const juce::var noReply;

juce::var emptyReply()
{
    return object({});
}

// Asset ids are stored by their low 32 bits.
std::int32_t assetKey(const juce::var& command)
{
    const auto id = integer(command, "id", 0, maxAssetId);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(id));
}

juce::var addAsset(Session& session, const juce::var& command)
{
    const auto key = assetKey(command);
    session.engine.assets[key] = readAsset(command);
    return emptyReply();
}

juce::var dropAsset(Session& session, const juce::var& command)
{
    session.engine.assets.erase(assetKey(command));
    return noReply;
}

// Only an explicit false, 0 or null keeps the plug-in in this process.
bool inProcess(const juce::var& command)
{
    return has(command, "sandbox") && !static_cast<bool>(command["sandbox"]);
}

// "key": true enables the plug-in's side-chain input for chains to feed.
bool wantsKey(const juce::var& command)
{
    return has(command, "key") && static_cast<bool>(command["key"]);
}

juce::var loadSlot(Session& session, const juce::var& command)
{
    auto* device = session.devices.getCurrentAudioDevice();
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 48000.0;
    const int block = device != nullptr ? device->getCurrentBufferSizeSamples() : 512;

    const auto name = text(command, "slot");
    requireLoaded(session.loads, name);
    if (!inProcess(command))
    {
        // Answered by the session loop once the child has loaded or failed.
        session.loads.start(name, command, rate, block);
        return noReply;
    }
    // The plug-in format wants its instances made on the message thread:
    // this one waits for the plug-in, however long it takes.
    session.putSlot(name, loadInProcessSlot(readPluginReference(command), rate, block, wantsKey(command)));
    return emptyReply();
}

juce::var playMix(Session& session, const juce::var& command)
{
    // Answered by the session loop when its new effects are still being made.
    return session.mixBuild.start(session, command);
}

// A loop bound: a frame position like "from", after `after` (a loop ends
// after it starts, so it always ends).
double loopPosition(const juce::var& element, double after)
{
    const double x = numberElement(element, "loop");
    require(std::isfinite(x) && x >= 0.0 && x <= 1e15 && x > after, "Out-of-range/nonfinite number: loop");
    return x;
}

juce::var transport(Session& session, const juce::var& command, bool play)
{
    TransportRequest request;
    request.id = has(command, "seq") ? integer(command, "seq", 0, maxTransportId) : 0;
    request.playing = play;
    if (play)
    {
        request.start = number(command, "from", 0.0, 1e15);
        request.rate = has(command, "rate") ? number(command, "rate", 0.05, 8.0) : 1.0;
        const auto loop = command["loop"];
        if (loop.isArray() && loop.size() == 2)
        {
            request.loop = true;
            request.loopStart = loopPosition(loop[0], -1.0);
            request.loopEnd = loopPosition(loop[1], request.loopStart);
        }
    }
    // Cleared before the request is posted: an end reached by the playback the
    // request replaces is cleared again when the request is applied, while the
    // end of the new playback can never be lost.
    session.engine.ended.exchange(false);
    session.engine.requestTransport(request);
    return noReply;
}

juce::var effectParams(Session& session, const juce::var& command)
{
    // The slot's instance, and those of its later uses in one chain (named
    // the slot, a line break and a number).
    const auto slot = text(command, "slot");
    auto& effects = session.engine.effects;
    const auto found = effects.find(slot);
    require(found != effects.end() && found->second != nullptr, "Unknown effect slot");
    const double tempo = has(command, "tempo") ? number(command, "tempo", 1.0, 1000.0) : 120.0;
    const auto values = readValues(found->second->type, command["params"]);
    for (const auto& [name, entry] : effects)
        if (entry != nullptr && entry->type == found->second->type && (name == slot || name.startsWith(slot + "\n")))
            entry->queue(values, tempo);
    return noReply;
}

std::shared_ptr<EngineSlot> namedSlot(Session& session, const juce::var& command)
{
    const auto name = text(command, "slot");
    requireLoaded(session.loads, name);
    auto found = session.engine.slot(name);
    require(found != nullptr, "Unknown slot");
    return found;
}

juce::var setParam(Session& session, const juce::var& command)
{
    // Answered only when it fails, perhaps once a sandbox has read the text.
    namedSlot(session, command)->setParameter(command, [command](const juce::var&, const juce::String& error) {
        if (error.isNotEmpty())
            emit(failureAnswer(command, error));
    });
    return noReply;
}

juce::var setProgram(Session& session, const juce::var& command)
{
    namedSlot(session, command)->setProgram(command, [command](const juce::var& members, const juce::String& error) {
        emit(error.isEmpty() ? successReply(command, members) : failureAnswer(command, error));
    });
    return noReply;
}

juce::var saveSlotState(Session& session, const juce::var& command)
{
    // A sandbox answers later; the session goes on meanwhile.
    namedSlot(session, command)->saveState(command, [command](const juce::var& members, const juce::String& error) {
        emit(error.isEmpty() ? successReply(command, members) : failureAnswer(command, error));
    });
    return noReply;
}
} // namespace

juce::var runCommand(Session& session, const juce::String& name, const juce::var& command)
{
    if (session.bounce.running() && name != "cancel")
        throw std::runtime_error("Busy: a bounce is running; only \"cancel\" and \"quit\" are taken until it ends");
    if (name == "bounce")
    {
        // Answered by the session loop once the render has ended.
        session.bounce.start(session, command);
        return noReply;
    }
    if (name == "cancel")
    {
        require(session.bounce.running(), "No bounce is running");
        session.bounce.cancel();
        return has(command, "reply") ? emptyReply() : noReply;
    }
    if (name == "asset")        return addAsset(session, command);
    if (name == "dropAsset")    return dropAsset(session, command);
    if (name == "slot")         return loadSlot(session, command);
    if (name == "mix")          return playMix(session, command);
    if (name == "play")         return transport(session, command, true);
    if (name == "stop")         return transport(session, command, false);
    if (name == "fxParams")     return effectParams(session, command);
    if (name == "devices")      return listDevices(session);
    if (name == "setDevice")    return setDevice(session, command);
    if (name == "controlPanel") return showControlPanel(session);
    if (name == "volume")
    {
        session.engine.outputGain.exchange(static_cast<float>(number(command, "value", 0.0, 4.0)));
        return noReply;
    }
    if (name == "panic")
    {
        session.engine.panicRequest.exchange(true);
        return noReply;
    }
    if (name == "scope")
    {
        session.engine.scopeSource.exchange(static_cast<std::int32_t>(integer(command, "source", -2, 1048576)));
        return noReply;
    }
    if (name == "param")        return setParam(session, command);
    if (name == "program")      return setProgram(session, command);
    if (name == "editor")
    {
        // Answered once the window shows (by the sandbox's reply for a sandboxed slot).
        openEditor(namedSlot(session, command), text(command, "slot"), command);
        return noReply;
    }
    if (name == "closeEditor")
    {
        closeEditorAsUser(namedSlot(session, command));
        return has(command, "reply") ? emptyReply() : noReply;
    }
    if (name == "saveState")    return saveSlotState(session, command);
    throw std::runtime_error("Unknown engine command");
}
} // namespace vorn
