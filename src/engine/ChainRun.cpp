// Runs one effect chain over a block, in place.
#include "engine/Engine.h"
#include "sandbox/Client.h"
#include "hosting/AudioThreadCalls.h"
#include "hosting/AutomateParameter.h"
#include "realtime/AudioLocks.h"
#include "realtime/PluginCalls.h"

#include <cmath>

namespace vorn
{
void Engine::runEffect(const ChainItem& item, juce::AudioBuffer<float>& buffer, int n,
                       const EngineMix& mix) VORN_NONBLOCKING
{
    auto& entry = *item.fx;
    auto& effect = *entry.effect;
    if (entry.pending.load() && tryLockFromAudio(entry.lock))
    {
        effect.setParams(entry.pendingValues, entry.pendingTempo);
        entry.baseValues = entry.pendingValues;
        entry.appliedValues = entry.pendingValues;
        entry.tempo = entry.pendingTempo;
        entry.pending.store(false);
        unlockFromAudio(entry.lock);
    }

    const float* keyL = nullptr;
    const float* keyR = nullptr;
    if (item.key >= 0 && static_cast<std::size_t>(item.key) < mix.keyBuffers.size())
    {
        const auto& key = *mix.keyBuffers[static_cast<std::size_t>(item.key)];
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
            const double step = std::floor(at[s] / EngineCurve::step);
            int end = s + 1;
            while (end < n && std::floor(at[end] / EngineCurve::step) == step)
                ++end;
            fx::Params working = entry.baseValues;
            for (const auto& [index, curve] : item.fxAutomation)
                working[static_cast<std::size_t>(index)] = curve.stepped(at[s]);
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

    const auto reduction = static_cast<float>(effect.takeReduction());
    if (reduction > entry.reduction.load())
        entry.reduction.exchange(reduction);
}

void Engine::runSlot(const ChainItem& item, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    auto& target = *item.slot;
    if (target.failed.load())
        return;
    if (target.client != nullptr)
    {
        runSandboxed(item, *target.client, buffer, midi);
        return;
    }
    if (target.instance == nullptr)
        return;

    auto& instance = *target.instance;
    if (!item.slotAutomation.empty() && buffer.getNumSamples() > 0)
    {
        const auto& parameters = rt::parametersOf(instance);
        for (const auto& [index, curve] : item.slotAutomation)
        {
            if (index < 0 || index >= parameters.size())
                continue;
            const float value = curve.stepped(positions[0]);
            automateParameter(*parameters.getUnchecked(index), value);
        }
    }

    if (!returnsNormally([&]() VORN_NONBLOCKING { processStereo(instance, target.buses, buffer, midi); }))
    {
        target.failed.exchange(true);
        pluginFailure.exchange(true);
    }
}

void Engine::runSandboxed(const ChainItem& item, sandbox::Client& client, juce::AudioBuffer<float>& buffer,
                          juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    // Automated values travel with the next block the sandbox processes.
    if (buffer.getNumSamples() > 0)
        for (const auto& [index, curve] : item.slotAutomation)
            client.automate(index, curve.stepped(positions[0]));

    // A late block comes back silent and the chain goes on; a sandbox that
    // has been switched off fails its slot.
    // Flagged once, by whichever side sees it first (the session also looks).
    if (!client.process(buffer, midi, info, deviceSampleRate) && client.dead.load() && !item.slot->failed.exchange(true))
        pluginFailure.exchange(true);
}

void Engine::runChain(const Chain& chain, juce::AudioBuffer<float>& buffer, int n, juce::MidiBuffer* trackMidiIn,
                      const EngineMix& mix) VORN_NONBLOCKING
{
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
                rt::clear(emptyMidi);
                midi = &emptyMidi;
            }
            runSlot(item, buffer, *midi);
        }
        first = false;
    }
}
} // namespace vorn
