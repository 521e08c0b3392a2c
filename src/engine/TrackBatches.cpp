// The tracks of one block. With worker threads, the independent tracks
// (IndependentTracks.h) render in batches, each track into a signal of its
// own and the equalisers of a batch's tracks side by side; a batch runs on
// all threads at once, or on this one alone where waking the workers would
// cost more than it saves. Every sum into a bus or the master is still made
// on this thread in document order, so the result is the serial one, bit
// for bit.
#include "engine/Engine.h"
#include "realtime/Clocks.h"

#include <algorithm>

namespace vorn
{
namespace
{
bool hasFixedFader(const EngineTrack& track) VORN_NONBLOCKING
{
    return track.gainCurve == nullptr && track.panCurve == nullptr;
}

// A chain of built-in effects only: no MIDI, no hosted slot, so its
// elements can run beside other tracks' (runChainsSideBySide).
bool onlyEffects(const Chain& chain) VORN_NONBLOCKING
{
    for (const auto& item : chain)
        if (item.fx == nullptr)
            return false;
    return !chain.empty();
}
} // namespace

struct Engine::Batch
{
    Engine& engine;
    const EngineMix& mix;
    const std::int32_t* tracks; // the batch's track indices
    int count;                  // and their number
    int n;
    double increment;
    bool playing;
    bool looped;
    // The document-order loop: the next track to sum or render, the batch's
    // last track, and the next of the batch's own tracks.
    std::size_t& next;
    std::size_t last;
    int member = 0;
};

void Engine::renderBatchTask(void* context, int task, int lane) VORN_NONBLOCKING
{
    auto& batch = *static_cast<Batch*>(context);
    auto& engine = batch.engine;
    auto& working = engine.blockLanes[lane];
    const int from = task * tracksPerTask;
    const int to = std::min(batch.count, from + tracksPerTask);
    const auto trackAt = [&](int index) VORN_NONBLOCKING -> const EngineTrack& {
        return batch.mix.tracks[static_cast<std::size_t>(batch.tracks[index])];
    };
    // The task's tracks whose chains hold built-in effects only run their
    // chains side by side; the others render as they would alone.
    const Chain* chains[tracksPerTask] {};
    juce::AudioBuffer<float>* signals[tracksPerTask] {};
    int members[tracksPerTask] {};
    int together = 0;
    for (int index = from; index < to; ++index)
    {
        const auto& track = trackAt(index);
        auto& result = engine.batchTracks[static_cast<std::size_t>(index)];
        if (!onlyEffects(track.chain))
        {
            result.summed = engine.renderSignal(batch.mix, track, batch.n, batch.increment, batch.playing,
                                                batch.looped, result.signal, working);
            continue;
        }
        result.summed = engine.beginSignal(batch.mix, track, batch.n, batch.increment, batch.playing, batch.looped,
                                           result.signal, working);
        if (result.summed)
        {
            chains[together] = &track.chain;
            signals[together] = &result.signal;
            members[together++] = index;
        }
    }
    engine.runChainsSideBySide(chains, signals, together, batch.n, batch.mix);
    for (int k = 0; k < together; ++k)
    {
        auto& result = engine.batchTracks[static_cast<std::size_t>(members[k])];
        result.summed = engine.endSignal(batch.mix, trackAt(members[k]), batch.n, result.signal);
    }
    // Measured here, where it runs beside the other tracks.
    for (int index = from; index < to; ++index)
    {
        auto& result = engine.batchTracks[static_cast<std::size_t>(index)];
        if (result.summed && hasFixedFader(trackAt(index)))
            result.peaks = faderPeaks(trackAt(index), batch.n, result.signal);
        result.ready.store(true, std::memory_order_release);
    }
}

void Engine::sumFinishedTracks(void* context) VORN_NONBLOCKING
{
    auto& batch = *static_cast<Batch*>(context);
    auto& engine = batch.engine;
    const auto& tracks = batch.mix.tracks;
    for (; batch.next <= batch.last; ++batch.next)
    {
        const auto& track = tracks[batch.next];
        if (batch.member < batch.count && static_cast<std::size_t>(batch.tracks[batch.member]) == batch.next)
        {
            const auto& result = engine.batchTracks[static_cast<std::size_t>(batch.member)];
            if (!result.ready.load(std::memory_order_acquire))
                return; // its task is still running
            if (result.summed)
                engine.sumSignal(batch.mix, track, batch.n, result.signal,
                                 hasFixedFader(track) ? &result.peaks : nullptr);
            ++batch.member;
        }
        else
        {
            engine.renderTrack(batch.mix, track, batch.n, batch.increment, batch.playing, batch.looped);
        }
    }
}

void Engine::renderTracks(const EngineMix& mix, int n, double increment, bool looped) VORN_NONBLOCKING
{
    const auto& tracks = mix.tracks;
    const auto& independent = mix.independentTracks;
    // The batch signals hold any block: they grow with the other working buffers.
    const bool inBatches = workers.lanes() > 1 && independent.size() > 1;
    const bool onAllThreads = inBatches && trackWork >= batchesFrom;
    // Timed only where the time decides (a live device with workers).
    const bool timed = batchesFrom.count() > 0;
    const auto started = timed ? steadyNow() : std::chrono::steady_clock::time_point {};
    std::size_t next = 0;      // the next track to sum or render, in document order
    std::size_t batchFrom = 0; // the next independent track to render in a batch
    while (inBatches && batchFrom < independent.size())
    {
        const auto batchTo = std::min(independent.size(), batchFrom + batchTracks.size());
        const auto count = static_cast<int>(batchTo - batchFrom);
        // Up to the batch's last track: its tracks summed as their tasks
        // finish, while the workers render the rest, and the others rendered here.
        Batch batch { *this, mix, independent.data() + batchFrom, count, n, increment, audio.playing, looped, next,
                      static_cast<std::size_t>(independent[batchTo - 1]) };
        for (int member = 0; member < count; ++member)
            batchTracks[static_cast<std::size_t>(member)].ready.store(false, std::memory_order_relaxed);
        const int tasks = (count + tracksPerTask - 1) / tracksPerTask;
        if (onAllThreads)
            workers.run(&Engine::renderBatchTask, &batch, tasks, &Engine::sumFinishedTracks);
        else
            for (int task = 0; task < tasks; ++task)
                renderBatchTask(&batch, task, 0);
        sumFinishedTracks(&batch); // every task has finished: to the batch's last track
        batchFrom = batchTo;
    }
    for (; next < tracks.size(); ++next)
        renderTrack(mix, tracks[next], n, increment, audio.playing, looped);
    if (timed)
    {
        const auto took = steadyNow() - started;
        trackWork = onAllThreads ? took * workers.lanes() : took;
    }
}
} // namespace vorn
