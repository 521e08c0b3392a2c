#include "session/LatencyEvents.h"

#include "app/Fields.h"
#include "app/OutputLines.h"
#include "engine/LatencyChanges.h"

#include <stdexcept>

namespace vorn
{
namespace
{
// The name the engine holds the slot under; empty when it was replaced.
juce::String nameOf(Engine& engine, const EngineSlot& slot)
{
    const std::lock_guard<std::mutex> guard(engine.slotLock);
    for (const auto& [name, entry] : engine.slots)
        if (entry.get() == &slot)
            return name;
    return {};
}
} // namespace

void LatencyEvents::follow()
{
    const auto mix = session.engine.currentMix();
    if (mix == nullptr)
        return;
    const auto changed = changedLatencies(*mix);
    if (changed.empty() || (failedMix.lock() == mix && failedChanges == changed))
        return;

    int latency = mix->latency;
    try
    {
        latency = session.rebuildMix();
        failedMix.reset();
        failedChanges.clear();
    }
    catch (const std::exception&)
    {
        // The mix that plays keeps playing with its old compensation.
        failedMix = mix;
        failedChanges = changed;
    }

    for (const auto& entry : changed)
    {
        const auto name = nameOf(session.engine, *entry.slot);
        if (name.isNotEmpty())
            emit(object({ { "event", "latency" }, { "slot", name }, { "slotLatency", entry.latency }, { "latency", latency } }));
    }
}
} // namespace vorn
