#include "engine/Compensate.h"

#include "engine/Engine.h"
#include "engine/Mix.h"

#include <algorithm>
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

Compensation planCompensation(const EngineMix& mix)
{
    const auto count = mix.tracks.size();
    std::vector<std::int64_t> arrival(count, 0);
    std::vector<std::int64_t> own(count, 0);
    std::int64_t masterArrival = 0;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& track = mix.tracks[i];
        own[i] = arrival[i] + chainLatency(track.chain);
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

    const auto maxDelay = std::min<std::int64_t>(static_cast<std::int64_t>(10.0 * mix.sampleRate), 1048576);
    const auto cut = [&](std::int64_t d) { return std::clamp<std::int64_t>(d, 0, maxDelay); };
    Compensation plan;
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
    plan.latency = static_cast<std::int32_t>(masterArrival + chainLatency(mix.masterChain));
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
    assign.forgetUnused();
    mix.latency = plan.latency;
}
} // namespace vorn
