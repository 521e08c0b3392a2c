#pragma once
// Latency compensation: delays that line up paths of different plug-in latency.
#include <cstdint>
#include <vector>

namespace vorn
{
class Engine;
struct EngineMix;

// Delay lengths in frames for every path of a mix (0: no delay), cut at ten
// seconds or 1048576 frames, and the mix latency.
struct Compensation
{
    std::vector<std::int64_t> tracks; // main output of each track
    std::vector<std::vector<std::int64_t>> sends; // each send of each track
    // Each chain item's delays of its key and of its signal (hosted slots
    // that listen to a key; 0 for everything else), per track and for the master.
    struct ItemDelays
    {
        std::int64_t key = 0;
        std::int64_t signal = 0;
    };
    std::vector<std::vector<ItemDelays>> items;
    std::vector<ItemDelays> masterItems;
    std::int32_t latency = 0;
};

// Works out the delays of `mix` from its routing and chain latencies; allocates no line.
Compensation planCompensation(const EngineMix& mix);

// Gives every track and send of `mix` its planned delay line and sets the mix
// latency. Lines of tracks with an id are kept in the engine's delay cache,
// so an unchanged path keeps its audio across mix updates.
void compensate(Engine& engine, EngineMix& mix, const Compensation& plan);
} // namespace vorn
