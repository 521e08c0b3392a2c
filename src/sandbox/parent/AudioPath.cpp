// The real-time side of a sandbox client: one block through the shared block
// within a deadline, and the parameter changes that travel with it.
#include "sandbox/parent/Client.h"
#include "hosting/AudioThreadCalls.h"
#include "realtime/AudioLocks.h"
#include "realtime/Clocks.h"
#include "realtime/Reserved.h"
#include "realtime/Threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vorn::sandbox
{
namespace
{
void writeTransport(SharedBlock& block, const juce::AudioPlayHead::PositionInfo& position) VORN_NONBLOCKING
{
    block.timeInSamples = position.getTimeInSamples().orFallback(0);
    block.timeInSeconds = position.getTimeInSeconds().orFallback(0.0);
    block.bpm = position.getBpm().orFallback(120.0);
    block.ppqPosition = position.getPpqPosition().orFallback(0.0);
    block.ppqPositionOfLastBarStart = position.getPpqPositionOfLastBarStart().orFallback(0.0);
    const auto signature = position.getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature { 4, 4 });
    block.timeSigNumerator = signature.numerator;
    block.timeSigDenominator = signature.denominator;
    block.isPlaying = position.getIsPlaying() ? 1 : 0;
    block.isLooping = position.getIsLooping() ? 1 : 0;
}

int writeMidi(SharedBlock& block, const juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    int count = 0;
    for (auto at = midi.begin(); at != midi.end();)
    {
        const auto event = rt::nextMidiEvent(at);
        if (event.numBytes < 1 || event.numBytes > kMaxMidiBytes)
            continue;
        if (count == kMaxMidiEvents)
            break;
        auto& record = block.midiEvents[count++];
        record.position = event.samplePosition;
        record.size = event.numBytes;
        std::memcpy(record.data, event.data, static_cast<std::size_t>(event.numBytes));
    }
    return count;
}

// `until` on CLOCK_MONOTONIC, the clock of the semaphore's deadlines.
timespec monotonicAt(std::chrono::steady_clock::time_point until) VORN_NONBLOCKING
{
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - steadyNow()).count();
    timespec at = monotonicNow();
    const std::int64_t nanos = at.tv_nsec + (left > 0 ? left : 0);
    at.tv_sec += static_cast<time_t>(nanos / 1000000000);
    at.tv_nsec = static_cast<long>(nanos % 1000000000);
    return at;
}

// Waits until the child has answered block `seq`, at most until `until`;
// true when it has. A child that ends wakes the wait (its reader posts
// `done`), so a dead one costs no time.
bool answered(const SharedBlock& block, Signal& done, const std::atomic<bool>& dead, std::uint64_t seq,
              std::chrono::steady_clock::time_point until) VORN_NONBLOCKING
{
    while (block.doneSeq.load() != seq)
    {
        if (dead.load() || steadyNow() >= until || !done.waitUntil(monotonicAt(until)))
            return block.doneSeq.load() == seq;
    }
    return true;
}
} // namespace

int Client::deadlineMs(int frames, double sampleRate) VORN_NONBLOCKING
{
    double x = static_cast<double>(frames) * 8000.0;
    if (sampleRate > 1.0)
        x /= sampleRate;
    return x > 250.0 ? static_cast<int>(x) : 250;
}

bool Client::process(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                     const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                     std::chrono::steady_clock::time_point answerBy, KeyChannels key) VORN_NONBLOCKING
{
    if (dead.load() || block == nullptr)
    {
        rt::clear(buffer);
        return false;
    }
    auto& shared = *block;
    if (!priorityShared.exchange(true))
        shared.audioPriority.store(realtimePriorityOfThisThread()); // the child's audio thread follows it
    const int n = std::min(buffer.getNumSamples(), kMaxBlockFrames);
    // Offline there is no device to keep up with: only the stall limit.
    const auto stallLimit = offlineStallMs.load();
    const auto deadline = std::chrono::milliseconds(stallLimit > 0 ? stallLimit : deadlineMs(n, sampleRate));
    const auto until = std::min(answerBy, steadyNow() + deadline);
    // After a late block the shared block stays the child's until it has
    // answered: the next block written into it now would tear the one the
    // child is still working on. Its answer is waited for within this
    // block's time.
    if (!answered(shared, *done, dead, shared.requestSeq.load(), until))
        return lateBlock(buffer, deadline);

    const int channels = buffer.getNumChannels();
    for (int k = 0; k < 2; ++k)
    {
        if (channels == 0)
            std::fill(shared.audio[k], shared.audio[k] + n, 0.0f);
        else
            std::copy_n(buffer.getReadPointer(std::min(k, channels - 1)), n, shared.audio[k]);
    }
    shared.numMidiEvents = writeMidi(shared, midi);
    shared.keyPresent = keyInputs > 0 && key.left != nullptr ? 1 : 0;
    if (shared.keyPresent != 0)
    {
        std::copy_n(key.left, n, shared.key[0]);
        std::copy_n(key.right, n, shared.key[1]);
    }

    int changes = 0;
    if (tryLockFromAudio(paramLock))
    {
        changes = static_cast<int>(std::min<std::size_t>(pendingChanges.size(), kMaxParamChanges));
        for (int i = 0; i < changes; ++i)
        {
            const auto [index, value] = pendingChanges[static_cast<std::size_t>(i)];
            shared.paramChanges[i] = { index, value };
            pendingSlots[static_cast<std::size_t>(index)] = -1;
        }
        // What did not fit waits for the next block, still each parameter's newest value.
        pendingChanges.erase(pendingChanges.begin(), pendingChanges.begin() + changes);
        for (std::size_t i = 0; i < pendingChanges.size(); ++i)
            pendingSlots[static_cast<std::size_t>(pendingChanges[i].first)] = static_cast<std::int32_t>(i);
        unlockFromAudio(paramLock);
    }
    shared.numParamChanges = changes;
    shared.numSamples = n;
    writeTransport(shared, position);

    const std::uint64_t seq = shared.requestSeq.load() + 1;
    shared.requestSeq.exchange(seq);
    doing.store("processing audio");
    askedAt = steadyNow();
    go->post();

    if (!answered(shared, *done, dead, seq, until))
        return lateBlock(buffer, deadline);
    lateBlocks.store(0);
    if (shared.numSamples != n)
    {
        // The child refused a block longer than it was prepared for.
        refusedFrames.store(n);
        dead.store(true);
        rt::clear(buffer);
        return false;
    }
    for (int k = 0; k < channels; ++k)
        std::copy_n(shared.audio[std::min(k, 1)], n, buffer.getWritePointer(k));
    return true;
}

bool Client::lateBlock(juce::AudioBuffer<float>& buffer, std::chrono::milliseconds deadline) VORN_NONBLOCKING
{
    rt::clear(buffer);
    const bool hasChild = child != nullptr && child->pid.load() > 0;
    bool ended = !hasChild || dead.load();
    if (!ended) // only on a late block: tells a crashed child from a slow one without waiting
        ended = runSanctioned([this] { return child->poll(); });
    // A late block costs the slot only its own output; the sandbox is
    // switched off once three blocks in a row were late and the child has
    // owed its answer for the whole deadline, so a short stall of a loaded
    // machine does not end it.
    if (!ended && offlineStallMs.load() > 0)
    {
        stalled.store(true);
        dead.store(true);
        return false;
    }
    if (!ended && (lateBlocks.fetch_add(1) + 1 < 3 || steadyNow() - askedAt < deadline))
        return false;
    dead.store(true);
    return false;
}

void Client::automate(int index, float value) VORN_NONBLOCKING
{
    if (index < 0 || static_cast<std::size_t>(index) >= lastValues.size() || !tryLockFromAudio(paramLock))
        return;
    auto& last = lastValues[static_cast<std::size_t>(index)];
    auto& slot = pendingSlots[static_cast<std::size_t>(index)];
    if (std::abs(last - value) > 1e-6f)
    {
        // One waiting change per parameter, holding its newest value; a
        // change that finds the queue full is not remembered as sent, so the
        // next block offers it again.
        if (slot >= 0)
            pendingChanges[static_cast<std::size_t>(slot)].second = value;
        else if (appendWithinCapacity(pendingChanges, { index, value }))
            slot = static_cast<std::int32_t>(pendingChanges.size() - 1);
        if (slot >= 0)
            last = value;
    }
    unlockFromAudio(paramLock);
}
} // namespace vorn::sandbox
