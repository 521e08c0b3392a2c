// Runs one effect chain over a block, in place.
#include "engine/Engine.h"
#include "hosting/AudioThreadCalls.h"
#include "fx/Lockstep.h"
#include "realtime/AudioLocks.h"

#include <algorithm>
#include <cmath>

namespace vorn
{
// Applies queued values, finds the key, then processes the block in place, either at once or in
// runs when parameters are automated.
void Engine::runEffect(const ChainItem& item, juce::AudioBuffer<float>& buffer, int n,
                       const EngineMix& mix) VORN_NONBLOCKING
{
    auto& entry = *item.fx;
    auto& effect = *entry.effect;
    takePendingValues(entry);

    const float* keyL = nullptr;
    const float* keyR = nullptr;
    if (item.key >= 0 && static_cast<std::size_t>(item.key) < mix.keyBuffers.size())
    {
        const auto& key = *mix.keyBuffers[static_cast<std::size_t>(item.key)];
        // A key buffer shorter than the block counts as no key, so the effect never reads past its
        // end.
        if (key.getNumSamples() >= n)
        {
            keyL = key.getReadPointer(0);
            keyR = key.getReadPointer(1);
        }
    }

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    if (item.fxAutomation.empty())
    {
        effect.process(left, right, n, keyL, keyR);
    }
    else
    {
        // Runs of frames on one 256-sample automation step share one set of values.
        const double* at = positions.data();
        int s = 0;
        while (s < n)
        {
            // A run ends where the step number changes. For positions 200 to 711 the runs are 56,
            // 256 and 200 frames long.
            const double step = std::floor(at[s] / EngineCurve::step);
            int end = s + 1;
            while (end < n && std::floor(at[end] / EngineCurve::step) == step)
                ++end;
            // Each run starts from the base values, so parameters without a curve keep what was
            // last queued and automated ones do not build on the previous run.
            fx::Params working = entry.baseValues;
            for (const auto& [index, curve] : item.fxAutomation)
                working[static_cast<std::size_t>(index)] = curve.stepped(at[s]);
            // setParams is skipped while the curves stay flat.
            if (working != entry.appliedValues)
            {
                effect.setParams(working, entry.tempo);
                entry.appliedValues = working;
            }
            effect.process(left + s, right + s, end - s, keyL != nullptr ? keyL + s : nullptr,
                           keyR != nullptr ? keyR + s : nullptr);
            s = end;
        }
    }

    noteReduction(entry);
}

// The audio thread must not wait, so it only tries the lock. If the session side holds it, the
// flag stays up and the values are taken in a later block.
void Engine::takePendingValues(EngineFx& entry) VORN_NONBLOCKING
{
    if (entry.pending.load() && tryLockFromAudio(entry.lock))
    {
        entry.effect->setParams(entry.pendingValues, entry.pendingTempo);
        entry.baseValues = entry.pendingValues;
        // Recording the queued values as applied makes the next automated run notice the
        // difference and put the curve values back.
        entry.appliedValues = entry.pendingValues;
        entry.tempo = entry.pendingTempo;
        entry.pending.store(false);
        unlockFromAudio(entry.lock);
    }
}

// Keeps the highest reduction: a smaller one leaves the stored value alone, so a short peak is not
// lost to the quieter blocks after it.
void Engine::noteReduction(EngineFx& entry) VORN_NONBLOCKING
{
    const auto reduction = static_cast<float>(entry.effect->takeReduction());
    if (reduction > entry.reduction.load())
        entry.reduction.exchange(reduction);
}

// Runs up to tracksPerTask chains one position at a time, so each chain keeps its order while
// effects at the same position are processed together. Every item must hold a built-in effect, as
// `fx` is used without a check. Chains of 3 and 1 items give two candidates at position 0 and one
// at positions 1 and 2.
void Engine::runChainsSideBySide(const Chain* const* chains, juce::AudioBuffer<float>* const* buffers, int count,
                                 int n, const EngineMix& mix) VORN_NONBLOCKING
{
    static_assert(tracksPerTask <= fx::maxLockstepJobs, "one position's effects go to processInLockstep at once");
    std::size_t longest = 0;
    for (int c = 0; c < count; ++c)
        longest = std::max(longest, chains[c]->size());
    for (std::size_t position = 0; position < longest; ++position)
    {
        fx::LockstepJob jobs[tracksPerTask];
        EngineFx* entries[tracksPerTask];
        int together = 0;
        for (int c = 0; c < count; ++c)
        {
            if (position >= chains[c]->size())
                continue;
            const auto& item = (*chains[c])[position];
            // Automated values change within the block, and keys are read
            // with the signal: those run as in runChain.
            if (!item.fxAutomation.empty() || item.key >= 0)
            {
                runEffect(item, *buffers[c], n, mix);
                continue;
            }
            // Has to come before the lockstep call, which gets only the effect and the audio, not
            // the entry with its queue.
            takePendingValues(*item.fx);
            jobs[together] = { item.fx->effect.get(), buffers[c]->getWritePointer(0), buffers[c]->getWritePointer(1) };
            entries[together++] = item.fx.get();
        }
        fx::processInLockstep(jobs, together, n);
        for (int k = 0; k < together; ++k)
            noteReduction(*entries[k]);
    }
}

void Engine::runSlot(const ChainItem& item, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int n,
                     const EngineMix& mix) VORN_NONBLOCKING
{
    auto& target = *item.slot;
    // The buffer is left as it is, so a failed plug-in is bypassed.
    if (target.failed())
        return;
    // Automated values take effect with this block.
    if (buffer.getNumSamples() > 0)
        for (const auto& [index, curve] : item.slotAutomation)
            target.automate(index, curve.stepped(positions[0]));

    KeyChannels key;
    if (target.hasKeyInput)
    {
        rt::setSizeWithinCapacity(slotKey, 2, n);
        const auto* source = item.key >= 0 && static_cast<std::size_t>(item.key) < mix.keyBuffers.size()
                                 ? mix.keyBuffers[static_cast<std::size_t>(item.key)].get()
                                 : nullptr;
        // A plug-in with a key input gets silence when there is no usable key, rather than the
        // previous contents of the scratch buffer.
        if (source != nullptr && source->getNumSamples() >= n)
        {
            // Copied because the key delay below works in place, and the shared key buffer must
            // stay intact for other listeners.
            rt::copyFrom(slotKey, 0, *source, 0, n);
            rt::copyFrom(slotKey, 1, *source, 1, n);
        }
        else
            rt::clear(slotKey);
        key = { slotKey.getWritePointer(0), slotKey.getWritePointer(1) };
        if (item.keyDelay != nullptr)
            item.keyDelay->process(key.left, key.right, n);
    }
    // At most one of the two delays is longer than zero: with the key at latency 100 and the
    // signal at 300, the key waits 200 frames. Both must run before the plug-in does.
    if (item.signalDelay != nullptr)
        item.signalDelay->process(buffer.getWritePointer(0), buffer.getWritePointer(1), n);
    target.process(buffer, midi, info, deviceSampleRate, answerBy, key);
}

void Engine::runChain(const Chain& chain, juce::AudioBuffer<float>& buffer, int n, juce::MidiBuffer* trackMidiIn,
                      juce::MidiBuffer& emptyMidi, const EngineMix& mix) VORN_NONBLOCKING
{
    // Only the item at position 0 can receive the track's MIDI. If that is a built-in effect, a
    // hosted slot after it gets an empty buffer.
    bool first = true;
    for (const auto& item : chain)
    {
        if (item.fx != nullptr)
        {
            runEffect(item, buffer, n, mix);
        }
        else if (item.slot != nullptr)
        {
            juce::MidiBuffer* midi = first ? trackMidiIn : nullptr;
            if (midi == nullptr)
            {
                // Cleared before each use, so events left by an earlier slot do not reach this
                // one.
                rt::clear(emptyMidi);
                midi = &emptyMidi;
            }
            runSlot(item, buffer, *midi, n, mix);
        }
        first = false;
    }
}
} // namespace vorn
