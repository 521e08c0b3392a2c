#include "engine/Engine.h"

#include <algorithm>
#include <thread>

namespace vorn
{
Engine::Engine() : lanes(1)
{
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    playHead.setPosition(info);
    sizeBuffers(maxBlock);
}

Engine::~Engine() = default;

void Engine::sizeBuffers(int frames)
{
    track.setSize(2, frames);
    master.setSize(2, frames);
    send.setSize(2, frames);
    track.clear();
    master.clear();
    send.clear();
    if (positions.size() < static_cast<std::size_t>(frames))
        positions.resize(static_cast<std::size_t>(frames), 0.0);
    for (auto& lane : lanes)
    {
        lane.midi.ensureSize(4096);
        lane.empty.ensureSize(256);
    }
    // Only an engine with workers renders batches.
    if (workers.lanes() > 1)
        for (auto& batchTrack : batchTracks)
            batchTrack.signal.setSize(2, frames);
    bufferFrames = frames;
}

void Engine::growBuffers(int frames)
{
    if (positions.size() < static_cast<std::size_t>(frames))
        positions.resize(static_cast<std::size_t>(frames));
    send.setSize(2, frames, false, false, true);
    master.setSize(2, frames, false, false, true);
    track.setSize(2, frames, false, false, true);
    if (workers.lanes() > 1)
        for (auto& batchTrack : batchTracks)
            batchTrack.signal.setSize(2, frames, false, false, true);
    bufferFrames = frames;
}

int Engine::renderThreadsOfMachine()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

void Engine::useRenderThreads(int threads, bool live)
{
    if (threads <= 1 || workers.lanes() > 1)
        return;
    lanes.resize(static_cast<std::size_t>(threads));
    workers.start(threads - 1, live);
    if (live)
        batchesFrom = std::chrono::milliseconds(1);
    sizeBuffers(maxBlock);
}

void Engine::sizeForBlocks(int frames)
{
    maxBlock = std::max(1, frames);
    sizeBuffers(maxBlock);
}

void Engine::setMix(std::shared_ptr<const EngineMix> mix)
{
    published.store(mix.get());
    // Read after the store: a block not yet counted here reads the new snapshot.
    const auto begun = blocksBegun.load();
    retired.push_back({ juce::Time::getMillisecondCounter(), begun, std::move(current) });
    current = std::move(mix);
}

std::shared_ptr<const EngineMix> Engine::currentMix() const
{
    return current;
}

void Engine::releaseRetired(bool everything)
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto ended = blocksEnded.load();
    // Oldest first; blocks end in order, so a younger one is never freer.
    while (!retired.empty() && ended >= retired.front().blocksBegunBefore
           && (everything || now - retired.front().retiredAt >= retireMilliseconds))
        retired.pop_front();
}

Engine::SnapshotUse::SnapshotUse(Engine& owner) VORN_NONBLOCKING : engine(owner)
{
    engine.blocksBegun.fetch_add(1);
    mix = engine.published.load();
}

Engine::SnapshotUse::~SnapshotUse() VORN_NONBLOCKING
{
    engine.blocksEnded.fetch_add(1);
}

void Engine::requestTransport(const TransportRequest& request)
{
    const std::lock_guard<std::mutex> guard(transportLock);
    static_cast<TransportRequest&>(pendingTransport) = request;
    pendingTransport.dirty = true;
}

std::shared_ptr<EngineSlot> Engine::slot(const juce::String& name)
{
    const std::lock_guard<std::mutex> guard(slotLock);
    const auto found = slots.find(name);
    return found != slots.end() ? found->second : nullptr;
}

void Engine::prepareSlot(EngineSlot& target)
{
    target.usePlayHead(playHead);
    target.prepare(deviceSampleRate, maxBlock);
}

void Engine::putSlot(const juce::String& name, std::shared_ptr<EngineSlot> newSlot)
{
    const std::lock_guard<std::mutex> guard(slotLock);
    if (newSlot != nullptr)
        newSlot->usePlayHead(playHead);
    if (newSlot != nullptr && deviceSampleRate > 0.0)
        prepareSlot(*newSlot);
    slots[name] = std::move(newSlot);
}

void Engine::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    deviceSampleRate = device->getCurrentSampleRate();
    maxBlock = std::max(1, device->getCurrentBufferSizeSamples());
    sizeBuffers(maxBlock);
    const std::lock_guard<std::mutex> guard(slotLock);
    for (auto& [name, entry] : slots)
        if (entry != nullptr)
            prepareSlot(*entry);
}

void Engine::audioDeviceStopped()
{
    const std::lock_guard<std::mutex> guard(slotLock);
    for (auto& [name, entry] : slots)
        if (entry != nullptr)
            entry->release();
}

void Engine::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                              int numSamples, const juce::AudioIODeviceCallbackContext&) VORN_NONBLOCKING
{
    renderBlock(numSamples);
    const float gain = outputGain.load();
    const float* left = master.getReadPointer(0);
    const float* right = master.getReadPointer(1);
    for (int channel = 0; channel < numOutputs; ++channel)
    {
        float* out = outputs[channel];
        if (out == nullptr)
            continue;
        if (numOutputs == 1)
        {
            const float scale = gain * 0.5f;
            for (int k = 0; k < numSamples; ++k)
                out[k] = (left[k] + right[k]) * scale;
        }
        else if (channel < 2)
        {
            const float* source = channel == 0 ? left : right;
            for (int k = 0; k < numSamples; ++k)
                out[k] = source[k] * gain;
        }
        else
        {
            std::fill(out, out + numSamples, 0.0f);
        }
    }
    publishBlock();
}

void Engine::renderOffline(int block, std::int64_t total, float* left, float* right)
{
    if (block != maxBlock)
        sizeForBlocks(block);
    TransportRequest start;
    start.playing = true;
    requestTransport(start);
    ended.exchange(false);

    for (std::int64_t done = 0; done < total; done += block)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(block, total - done));
        renderBlock(n);
        const float gain = outputGain.load();
        if (left != nullptr)
            for (int k = 0; k < n; ++k)
                left[done + k] = master.getSample(0, k) * gain;
        if (right != nullptr)
            for (int k = 0; k < n; ++k)
                right[done + k] = master.getSample(1, k) * gain;
        publishBlock();
    }
}
} // namespace vorn
