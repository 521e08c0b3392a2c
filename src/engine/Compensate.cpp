#include "engine/Compensate.h"

#include "engine/Engine.h"
#include "engine/Mix.h"

#include <algorithm>
#include <limits>
#include <set>

namespace vorn
{
namespace
{
class DelayAssigner
{
public:
    explicit DelayAssigner(Engine& engine) : engine(engine) {}

    std::shared_ptr<DelayLine> line(std::int64_t d, std::int64_t trackId, std::int64_t pathKey)
    {
        if (d <= 0)
            return nullptr;
        if (trackId < 0)
            return std::make_shared<DelayLine>(d);
        const Engine::DelayKey key { trackId, pathKey };
        used.insert(key);
        auto& cached = engine.delays[key];
        if (cached == nullptr || cached->length() != d)
            cached = std::make_shared<DelayLine>(d);
        return cached;
    }

    // Drops the cached lines no path of this mix uses.
    void forgetUnused()
    {
        for (auto it = engine.delays.begin(); it != engine.delays.end();)
            it = used.count(it->first) != 0 ? std::next(it) : engine.delays.erase(it);
    }

private:
    Engine& engine;
    std::set<Engine::DelayKey> used;
};
} // namespace

namespace
{
// The latency at a chain's output, its input arriving at `at`. A hosted slot
// that listens to a key hears it at the latency of the key track's output
// (`own`); the earlier of key and signal is delayed to meet the other, which
// a delayed signal adds to the chain's latency.
std::int64_t walkChain(const Chain& chain, std::int64_t at, const std::vector<std::int64_t>& own,
                       std::int64_t maxDelay, std::vector<Compensation::ItemDelays>& delays)
{
    delays.assign(chain.size(), {});
    for (std::size_t position = 0; position < chain.size(); ++position)
    {
        const auto& item = chain[position];
        if (item.slot == nullptr || item.slot->failed())
            continue;
        if (item.key >= 0 && static_cast<std::size_t>(item.key) < own.size())
        {
            const auto keyAt = own[static_cast<std::size_t>(item.key)];
            auto& delay = delays[position];
            delay.key = std::min(std::max<std::int64_t>(at - keyAt, 0), maxDelay);
            delay.signal = std::min(std::max<std::int64_t>(keyAt - at, 0), maxDelay);
            at += delay.signal;
        }
        at += slotLatency(*item.slot);
    }
    return at;
}
} // namespace

Compensation planCompensation(const EngineMix& mix)
{
    const auto count = mix.tracks.size();
    std::vector<std::int64_t> arrival(count, 0);
    std::vector<std::int64_t> own(count, 0);
    std::int64_t masterArrival = 0;
    const auto maxDelay = std::min<std::int64_t>(static_cast<std::int64_t>(10.0 * mix.sampleRate), 1048576);
    Compensation plan;
    plan.items.resize(count);

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& track = mix.tracks[i];
        own[i] = walkChain(track.chain, arrival[i], own, maxDelay, plan.items[i]);
        if (track.output < 0)
        {
            if (track.audible)
                masterArrival = std::max(masterArrival, own[i]);
        }
        else
        {
            auto& target = arrival[static_cast<std::size_t>(track.output)];
            target = std::max(target, own[i]);
        }
        for (const auto& send : track.sends)
        {
            auto& target = arrival[static_cast<std::size_t>(send.to)];
            target = std::max(target, own[i]);
        }
    }

    const auto cut = [&](std::int64_t d) { return std::clamp<std::int64_t>(d, 0, maxDelay); };
    plan.tracks.resize(count);
    plan.sends.resize(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& track = mix.tracks[i];
        const auto reach = track.output >= 0 ? arrival[static_cast<std::size_t>(track.output)] : masterArrival;
        plan.tracks[i] = cut(reach - own[i]);
        for (const auto& send : track.sends)
            plan.sends[i].push_back(cut(arrival[static_cast<std::size_t>(send.to)] - own[i]));
    }
    plan.latency = static_cast<std::int32_t>(walkChain(mix.masterChain, masterArrival, own, maxDelay, plan.masterItems));
    return plan;
}

void compensate(Engine& engine, EngineMix& mix, const Compensation& plan)
{
    DelayAssigner assign(engine);
    for (std::size_t i = 0; i < mix.tracks.size(); ++i)
    {
        auto& track = mix.tracks[i];
        track.delay = assign.line(plan.tracks[i], track.id, -1);
        for (std::size_t j = 0; j < track.sends.size(); ++j)
        {
            auto& send = track.sends[j];
            const auto& target = mix.tracks[static_cast<std::size_t>(send.to)];
            // Ids are never negative: a target without one is keyed below -1
            // (-1 is the track's main output), so no two paths share a line.
            const auto pathKey = target.id >= 0 ? target.id : -2 - send.to;
            send.delay = assign.line(plan.sends[i][j], track.id, pathKey);
        }
    }
    // Key and signal lines of a track's items are kept across mixes as its
    // other lines are, keyed below every send's key.
    const auto lineUp = [&](Chain& chain, const std::vector<Compensation::ItemDelays>& delays, std::int64_t trackId) {
        for (std::size_t position = 0; position < chain.size(); ++position)
        {
            const auto pathKey = std::numeric_limits<std::int32_t>::min() - 2 * static_cast<std::int64_t>(position);
            chain[position].keyDelay = assign.line(delays[position].key, trackId, pathKey);
            chain[position].signalDelay = assign.line(delays[position].signal, trackId, pathKey - 1);
        }
    };
    for (std::size_t i = 0; i < mix.tracks.size(); ++i)
        lineUp(mix.tracks[i].chain, plan.items[i], mix.tracks[i].id);
    lineUp(mix.masterChain, plan.masterItems, -1);
    assign.forgetUnused();
    mix.latency = plan.latency;
}
} // namespace vorn
