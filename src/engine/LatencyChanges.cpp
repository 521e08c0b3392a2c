/*
 * Records the latency of the hosted slots for a mix, and later compares that record with what the
 * same slots report. Both passes skip failed slots, so one that fails after the read is never
 * reported as changed.
 */
#include "engine/LatencyChanges.h"

#include "engine/Mix.h"

#include <algorithm>

namespace vorn
{
namespace
{
void addSlots(const Chain& chain, std::vector<SlotLatency>& slots)
{
    for (const auto& item : chain)
    {
        if (item.slot == nullptr || item.slot->failed())
            continue;
        // A slot found in two chains keeps its first place only, so it is reported once when its
        // latency moves.
        const bool listed = std::any_of(slots.begin(), slots.end(),
                                        [&](const SlotLatency& entry) { return entry.slot == item.slot; });
        if (!listed)
            slots.push_back({ item.slot, slotLatency(*item.slot) });
    }
}
} // namespace

std::vector<SlotLatency> slotLatencies(const EngineMix& mix)
{
    std::vector<SlotLatency> slots;
    for (const auto& track : mix.tracks)
        addSlots(track.chain, slots);
    addSlots(mix.masterChain, slots);
    return slots;
}

std::vector<SlotLatency> changedLatencies(const EngineMix& mix)
{
    std::vector<SlotLatency> changed;
    for (const auto& entry : mix.slotLatencies)
    {
        if (entry.slot->failed())
            continue;
        const int now = slotLatency(*entry.slot);
        if (now != entry.latency)
            changed.push_back({ entry.slot, now });
    }
    return changed;
}
} // namespace vorn
