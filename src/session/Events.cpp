#include "session/Events.h"

#include "app/Fields.h"
#include "app/OutputLines.h"

namespace vorn
{
namespace
{
constexpr std::uint32_t levelsInterval = 33;
constexpr std::uint32_t posInterval = 33;
constexpr std::uint32_t loadInterval = 500;
constexpr std::uint32_t levelsAfterStop = 1500;
// The device's own wait for room ends after 2 s, and a write blocks for good
// on a server that went away: a playing position still for longer belongs to
// a device that takes no audio.
constexpr std::uint32_t stillBeforeLost = 3000;

std::uint32_t millisecondsNow()
{
    return juce::Time::getMillisecondCounter();
}

juce::var deviceEvent(const char* event, juce::AudioIODevice& device)
{
    return object({ { "event", event },
                    { "device", device.getName() },
                    { "sampleRate", device.getCurrentSampleRate() },
                    { "blockSize", device.getCurrentBufferSizeSamples() },
                    { "outputLatency", device.getOutputLatencyInSamples() } });
}

// Read and reset in one step, so no peak between two reads is lost.
double takePeak(std::atomic<float>& peak)
{
    return static_cast<double>(peak.exchange(0.0f));
}

juce::var peakPair(std::array<std::atomic<float>, 2>& peaks)
{
    return juce::Array<juce::var> { takePeak(peaks[0]), takePeak(peaks[1]) };
}
} // namespace

SessionEvents::SessionEvents(Session& owner) : session(owner), lastPosTime(millisecondsNow()) {}

void SessionEvents::ready()
{
    emit(deviceEvent("ready", *session.devices.getCurrentAudioDevice()));
}

void SessionEvents::forwardSlotEvents()
{
    // Delivered outside the slot lock, in slot-name order.
    for (const auto& [name, slot] : session.engine.allSlots())
        slot->deliverEvents();
}

void SessionEvents::reportFailures()
{
    // Every pass looks at every slot: a sandbox can also fail where no block
    // sees it (it crashed or stopped taking commands while no mix played its
    // slot), and an old instance a mix still holds fails under the name it had.
    for (const auto& [name, slot] : session.engine.allSlots())
    {
        if (!slot->failed() || slot->failureAnnounced)
            continue;
        slot->failureAnnounced = true;
        // Outside the slot lock: the report may wait a second for the child's exit.
        emit(object({ { "event", "pluginFailed" }, { "slot", name }, { "report", slot->failureReport() } }));
    }
}

void SessionEvents::levels(std::uint32_t now)
{
    juce::Array<juce::var> tracks;
    juce::Array<juce::var> reductions;
    juce::Array<juce::var> masterReductions;
    if (const auto mix = session.engine.currentMix())
    {
        for (const auto& track : mix->tracks)
        {
            tracks.add(peakPair(*track.meter));
            for (const auto& item : track.chain)
                if (item.fx != nullptr)
                    reductions.add(takePeak(item.fx->reduction));
        }
        for (const auto& item : mix->masterChain)
            if (item.fx != nullptr)
                masterReductions.add(takePeak(item.fx->reduction));
    }
    auto event = object({ { "event", "levels" },
                          { "tracks", tracks },
                          { "fx", reductions },
                          { "master", peakPair(session.engine.masterPeaks) } });
    // After the members parents already read, so none of them moves.
    event.getDynamicObject()->setProperty("masterFx", masterReductions);
    if (session.engine.scopeSource.load() != -2)
        event.getDynamicObject()->setProperty("spectrum", session.engine.spectrum());
    emit(event);
    lastLevelsTime = now;
}

void SessionEvents::device()
{
    auto* current = session.devices.getCurrentAudioDevice();
    if (current == nullptr || current->getCurrentSampleRate() == lastRate)
        return;
    emit(deviceEvent("device", *current));
    if (lastRate != 0.0)
    {
        // A failed rebuild keeps the snapshot that plays now.
        try
        {
            session.rebuildMix();
        }
        catch (const std::exception&)
        {
        }
    }
    lastRate = current->getCurrentSampleRate();
}

bool SessionEvents::deviceLost(bool playing, double position, std::uint32_t now)
{
    auto* current = session.devices.getCurrentAudioDevice();
    if (!playing || position != lastMovedPosition || current != lostDevice)
    {
        // Moving again, or another device (a "setDevice" reopened it).
        if (lostDevice != nullptr && (current != lostDevice || position != lastMovedPosition))
            lostDevice = nullptr;
        if (!playing || position != lastMovedPosition)
        {
            lastMovedPosition = position;
            lastMoveTime = now;
        }
    }
    if (lostDevice == nullptr && current != nullptr && playing && now - lastMoveTime >= stillBeforeLost)
    {
        lostDevice = current;
        auto event = deviceEvent("device", *current);
        const auto error = current->getLastError();
        event.getDynamicObject()->setProperty("error", "The audio device stopped taking audio"
                                                           + (error.isEmpty() ? juce::String() : " (" + error + ")"));
        emit(event);
    }
    session.deviceLost = lostDevice != nullptr && lostDevice == current;
    return session.deviceLost;
}

void SessionEvents::resume()
{
    lastMoveTime = millisecondsNow();
    lastMovedPosition = -1.0;
}

void SessionEvents::periodic()
{
    auto& engine = session.engine;
    const auto now = millisecondsNow();
    // The id first: the block that published it had published its state
    // before, so the state read after it is that block's or a later one's.
    const auto seq = engine.publishedTransportId.load();
    const double position = engine.publishedPosition.load();
    // A lost device plays nothing, whatever its last block published.
    const bool playing = engine.publishedPlaying.load() && !deviceLost(engine.publishedPlaying.load(), position, now);

    if (now - lastLevelsTime >= levelsInterval)
    {
        if (playing)
            lastPlayingTime = now;
        if (playing || now - lastPlayingTime < levelsAfterStop)
            levels(now);
    }

    if (now - lastLoadTime >= loadInterval)
    {
        auto* current = session.devices.getCurrentAudioDevice();
        emit(object({ { "event", "load" },
                      { "cpu", session.devices.getCpuUsage() },
                      { "xruns", current != nullptr ? current->getXRunCount() + static_cast<int>(engine.lateBlocks.load())
                                                  : -1 } }));
        lastLoadTime = now;
    }

    if (playing != lastPlaying || seq != lastSeq || (playing && now - lastPosTime >= posInterval)
        || (!playing && position != lastPosition))
    {
        emit(object({ { "event", "pos" },
                      { "sample", position },
                      { "playing", playing },
                      { "ended", engine.ended.load() },
                      { "seq", static_cast<juce::int64>(seq) } }));
        lastPosTime = now;
        lastPosition = position;
        lastSeq = seq;
        lastPlaying = playing;
    }

    device();
}
} // namespace vorn
