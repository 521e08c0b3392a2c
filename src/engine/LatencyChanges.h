#pragma once
// Hosted slots whose latency moved after a mix was read: a plug-in that learns
// its latency only while it processes, or one whose parameters set it.
#include "engine/Chain.h"

#include <vector>

namespace vorn
{
struct EngineMix;

// Every hosted slot of the mix's chains that has not failed, once each, with
// its latency now (in chain order: tracks, then the master).
std::vector<SlotLatency> slotLatencies(const EngineMix& mix);

// The slots whose latency now differs from the one the mix was compensated
// with, each with its latency now. Failed slots are left out: they pass audio
// on unchanged until the mix is read again.
std::vector<SlotLatency> changedLatencies(const EngineMix& mix);
} // namespace vorn
