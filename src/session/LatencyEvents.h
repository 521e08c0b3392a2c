#pragma once
// Follows hosted slots whose latency moves while a mix plays (a plug-in that
// learns its latency only while processing, or a parameter that sets it):
// the mix is read again, as after a device change, so that its compensation
// fits again, and each change is reported with a "latency" event.
#include "engine/Chain.h"
#include "session/Session.h"

#include <memory>
#include <vector>

namespace vorn
{
class LatencyEvents
{
public:
    explicit LatencyEvents(Session& session) : session(session) {}

    // Session loop: rebuilds the mix when a slot it uses changed its latency,
    // then writes {"event": "latency", "slot", "slotLatency", "latency"} for
    // each such slot ("latency": the mix's latency now, as "mix" replies it).
    void follow();

private:
    Session& session;
    // The changes a rebuild failed for (over the memory budget): not tried
    // again until the mix or a latency changes.
    std::weak_ptr<const EngineMix> failedMix;
    std::vector<SlotLatency> failedChanges;
};
} // namespace vorn
