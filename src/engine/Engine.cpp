/*
 * Passes mixes, MIDI lanes and transport requests from the main thread to the rendering thread,
 * and drives block rendering from a device callback or an offline loop. The main thread sizes the
 * lanes first, then stores raw pointers in atomics. A block borrows them through SnapshotUse,
 * which counts it in and out, and releaseRetired compares those counts before freeing what was
 * replaced. Slots live under slotLock, both the named ones and replaced ones a snapshot still
 * holds. beginOffline and endOffline bracket an export by saving and restoring the live transport.
 */
#include "engine/Engine.h"
#include "engine/MidiReserve.h"
#include "realtime/Clocks.h"
#include "realtime/Threads.h"

#include <algorithm>

namespace vorn
{
// The default block size is enough to publish a first lane set, so a block finds lanes even before
// a device or mix exists.
Engine::Engine()
{
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    playHead.setPosition(info);
    sizeBuffers(maxBlock);
}

Engine::~Engine() = default;

// Reallocates and clears the plain working buffers, so no block may be rendering meanwhile. The
// positions vector only grows, while the audio buffers follow the given size in both directions.
void Engine::sizeBuffers(int frames)
{
    track.setSize(2, frames);
    master.setSize(2, frames);
    send.setSize(2, frames);
    slotKey.setSize(2, frames);
    track.clear();
    master.clear();
    send.clear();
    if (positions.size() < static_cast<std::size_t>(frames))
        positions.resize(static_cast<std::size_t>(frames), 0.0);
    reserveMidi(current.get());
    // Only an engine with workers renders batches.
    if (workers.lanes() > 1)
        for (auto& batchTrack : batchTracks)
            batchTrack.signal.setSize(2, frames);
    bufferFrames = frames;
}

// Takes the busiest track's event count, caps it, adds the housekeeping events and publishes a new
// lane set when the count or the number of lanes changes.
void Engine::reserveMidi(const EngineMix* mix)
{
    const double rate = reservedFor.rate > 0.0 ? reservedFor.rate : 1.0;
    // Zero stands for no loop, which includes a loop whose end does not lie after its start.
    const double loopLength =
        reservedFor.loop && reservedFor.loopEnd > reservedFor.loopStart ? reservedFor.loopEnd - reservedFor.loopStart
                                                                        : 0.0;
    std::int64_t trackEvents = 0;
    if (mix != nullptr)
    {
        // Mix frames advanced per device frame: a 48000 Hz mix at rate 1 on a 44100 Hz device
        // gives about 1.088, so a block covers more of the timeline than its own length.
        const double increment = deviceSampleRate > 0.0 ? rate * mix->sampleRate / deviceSampleRate : rate;
        for (const auto& t : mix->tracks)
            trackEvents = std::max(trackEvents, eventsPerBlock(t.midi, maxBlock, increment, loopLength));
    }
    // Never smaller: a block may still play an older snapshot or transport.
    const std::int64_t events = std::max(std::min(trackEvents, mostReservedEvents) + housekeepingEvents,
                                         laneSet != nullptr ? laneSet->midiEvents : 0);
    const auto count = static_cast<std::size_t>(std::max(1, workers.lanes()));
    if (laneSet != nullptr && laneSet->midiEvents == events && laneSet->lanes.size() == count)
        return;
    // A running block may still write into the old lanes, so a separate set is built and fully
    // reserved before its pointer is published.
    auto grown = std::make_unique<LaneSet>();
    grown->lanes.resize(count);
    grown->midiEvents = events;
    for (auto& lane : grown->lanes)
    {
        lane.midi.ensureSize(static_cast<std::size_t>(events * bytesPerMidiEvent));
        lane.empty.ensureSize(256);
    }
    publishedLanes.store(grown.get());
    // Read after the store: a block not yet counted here uses the new set.
    const auto begun = blocksBegun.load();
    // On the first call there is no old set; the entry then holds nothing and is dropped like the
    // others.
    retired.push_back({ juce::Time::getMillisecondCounter(), begun, nullptr, std::move(laneSet) });
    laneSet = std::move(grown);
}

// Unlike sizeBuffers, this keeps an allocation that is already large enough, clears nothing and
// leaves maxBlock and the lanes alone.
void Engine::growBuffers(int frames)
{
    if (positions.size() < static_cast<std::size_t>(frames))
        positions.resize(static_cast<std::size_t>(frames));
    send.setSize(2, frames, false, false, true);
    slotKey.setSize(2, frames, false, false, true);
    master.setSize(2, frames, false, false, true);
    track.setSize(2, frames, false, false, true);
    if (workers.lanes() > 1)
        for (auto& batchTrack : batchTracks)
            batchTrack.signal.setSize(2, frames, false, false, true);
    bufferFrames = frames;
}

int Engine::renderThreadsOfMachine()
{
    return std::min(usableCores(), 64);
}

void Engine::useRenderThreads(int asked, bool live)
{
    // More threads than cores only take turns on them, and each turn can
    // cost a block its deadline.
    const int threads = threadsForCores(asked);
    // Once workers run, later calls change nothing: the first call that gets more than one thread
    // fixes the count.
    if (threads <= 1 || workers.lanes() > 1)
        return;
    workers.start(threads - 1, live);
    if (live)
        batchesFrom = std::chrono::milliseconds(1);
    // Repeated because the batch buffers are allocated only with several lanes, and each new
    // thread needs a MIDI lane of its own.
    sizeBuffers(maxBlock);
}

void Engine::sizeForBlocks(int frames)
{
    maxBlock = std::max(1, frames);
    sizeBuffers(maxBlock);
}

void Engine::setMix(std::shared_ptr<const EngineMix> mix)
{
    // Before the snapshot: a block that reads it also reads lanes sized for it.
    reserveMidi(mix.get());
    // The atomic owns nothing. The object stays alive through `current`, and after its replacement
    // through the entry in `retired`.
    published.store(mix.get());
    // Read after the store: a block not yet counted here reads the new snapshot.
    const auto begun = blocksBegun.load();
    retired.push_back({ juce::Time::getMillisecondCounter(), begun, std::move(current), nullptr });
    current = std::move(mix);
}

std::shared_ptr<const EngineMix> Engine::currentMix() const
{
    return current;
}

// An entry retired when 10 blocks had begun waits until 10 have ended, even with `everything`,
// which waives only the age.
void Engine::releaseRetired(bool everything)
{
    // The unsigned subtraction survives the counter's wrap: retired at 4294967000 and checked at
    // 1000 gives 1296 ms, still too young.
    const auto now = juce::Time::getMillisecondCounter();
    const auto ended = blocksEnded.load();
    // Oldest first; blocks end in order, so a younger one is never freer.
    while (!retired.empty() && ended >= retired.front().blocksBegunBefore
           && (everything || now - retired.front().retiredAt >= retireMilliseconds))
        retired.pop_front();
}

Engine::SnapshotUse::SnapshotUse(Engine& owner) VORN_NONBLOCKING : engine(owner)
{
    // Counting in must come before the loads. A block missing from the count read in setMix or
    // reserveMidi then loads after the store and cannot hold the old pointer.
    engine.blocksBegun.fetch_add(1);
    mix = engine.published.load();
    lanes = engine.publishedLanes.load();
}

Engine::SnapshotUse::~SnapshotUse() VORN_NONBLOCKING
{
    engine.blocksEnded.fetch_add(1);
}

void Engine::requestTransport(const TransportRequest& request)
{
    // Before the request: the block that applies it reads lanes sized for it.
    reservedFor = request;
    reserveMidi(current.get());
    const std::lock_guard<std::mutex> guard(transportLock);
    // Copies only the request part; `dirty` is set separately under the same lock. A request not
    // yet applied is overwritten, so the latest one wins.
    static_cast<TransportRequest&>(pendingTransport) = request;
    pendingTransport.dirty = true;
}

// Gives null both for an unknown name and for a name stored with an empty slot.
std::shared_ptr<EngineSlot> Engine::slot(const juce::String& name)
{
    const std::lock_guard<std::mutex> guard(slotLock);
    const auto found = slots.find(name);
    return found != slots.end() ? found->second : nullptr;
}

// Callers already hold slotLock, which is not recursive, so this must not take it. The rate and
// maxBlock must be set beforehand.
void Engine::prepareSlot(EngineSlot& target)
{
    target.usePlayHead(playHead);
    target.prepare(deviceSampleRate, maxBlock);
}

std::shared_ptr<EngineSlot> Engine::putSlot(const juce::String& name, std::shared_ptr<EngineSlot> newSlot)
{
    const std::lock_guard<std::mutex> guard(slotLock);
    if (newSlot != nullptr)
        newSlot->usePlayHead(playHead);
    // Without a rate yet, the slot gets only its play head here; audioDeviceAboutToStart prepares
    // it later.
    if (newSlot != nullptr && deviceSampleRate > 0.0)
        prepareSlot(*newSlot);
    auto& entry = slots[name];
    auto old = std::exchange(entry, std::move(newSlot));
    replacedSlots.erase(std::remove_if(replacedSlots.begin(), replacedSlots.end(),
                                       [](const auto& replaced) { return replaced.second.expired(); }),
                        replacedSlots.end());
    // Stored as a weak pointer, so this list does not prolong the slot's life. Returning `old`
    // also keeps its destructor from running under slotLock.
    if (old != nullptr)
        replacedSlots.emplace_back(name, old);
    return old;
}

std::vector<std::pair<juce::String, std::shared_ptr<EngineSlot>>> Engine::allSlots()
{
    std::vector<std::pair<juce::String, std::shared_ptr<EngineSlot>>> all;
    const std::lock_guard<std::mutex> guard(slotLock);
    for (const auto& [name, entry] : slots)
        if (entry != nullptr)
            all.emplace_back(name, entry);
    // Locking the weak pointer keeps the slot alive for as long as the caller holds the list. One
    // name can appear several times.
    for (const auto& [name, replaced] : replacedSlots)
        if (auto held = replaced.lock())
            all.emplace_back(name, std::move(held));
    return all;
}

void Engine::runSlotsOffline(bool offline, std::chrono::milliseconds stallLimit)
{
    const std::lock_guard<std::mutex> guard(slotLock);
    const auto tell = [&](EngineSlot& target) {
        // The mode is set before preparing, so the slot is prepared already knowing that its
        // blocks come offline.
        target.runOffline(offline, stallLimit);
        if (offline)
            prepareSlot(target);
    };
    for (auto& [name, entry] : slots)
        if (entry != nullptr)
            tell(*entry);
    for (auto& [name, replaced] : replacedSlots)
        if (const auto held = replaced.lock())
            tell(*held);
}

void Engine::beginOffline(double from)
{
    keptTransport = audio;
    keptEnded = ended.load();
    keptReservedFor = reservedFor;
    {
        const std::lock_guard<std::mutex> guard(transportLock);
        // Takes the waiting request out of the way, so that the offline render does not apply it
        // in place of its own transport.
        keptRequest = pendingTransport;
        pendingTransport.dirty = false;
    }
    TransportRequest start;
    start.playing = true;
    start.start = from;
    reservedFor = start;
    reserveMidi(current.get());
    audio = AudioTransport {};
    audio.playing = true;
    audio.position = from;
    audio.reset = true; // as a play command's first block
    audio.transportId = keptTransport.transportId;
    answerBy = std::chrono::steady_clock::time_point::max();
}

void Engine::endOffline()
{
    audio = keptTransport;
    audio.reset = true; // the chains' state is the offline render's
    {
        const std::lock_guard<std::mutex> guard(transportLock);
        // Only a request that was waiting goes back; otherwise pendingTransport stays as it is.
        if (keptRequest.dirty)
            pendingTransport = keptRequest;
    }
    reservedFor = keptReservedFor;
    reserveMidi(current.get());
    ended.exchange(keptEnded);
    // Clears the peaks the offline render left, so they do not show up on the live meters.
    for (auto& peak : masterPeaks)
        peak.exchange(0.0f);
    if (current != nullptr)
        for (const auto& each : current->tracks)
            for (auto& peak : *each.meter)
                peak.exchange(0.0f);
}

void Engine::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    audioPriorityRead = false;
    deviceSampleRate = device->getCurrentSampleRate();
    // At least 1, because the callback's loop advances by at most maxBlock frames and would not
    // end with 0.
    maxBlock = std::max(1, device->getCurrentBufferSizeSamples());
    sizeBuffers(maxBlock);
    // Slots come after the rate and block size, which prepareSlot reads.
    const std::lock_guard<std::mutex> guard(slotLock);
    for (auto& [name, entry] : slots)
        if (entry != nullptr)
            prepareSlot(*entry);
    // A snapshot that could not be read again still plays what it holds.
    for (auto& [name, replaced] : replacedSlots)
        if (const auto held = replaced.lock())
            prepareSlot(*held);
}

void Engine::audioDeviceStopped()
{
    const std::lock_guard<std::mutex> guard(slotLock);
    for (auto& [name, entry] : slots)
        if (entry != nullptr)
            entry->release();
    for (auto& [name, replaced] : replacedSlots)
        if (const auto held = replaced.lock())
            held->release();
}

void Engine::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                              int numSamples, const juce::AudioIODeviceCallbackContext&) VORN_NONBLOCKING
{
    // Taken first, so the sandbox deadline and the lateness check both count from the callback's
    // start.
    const auto start = steadyNow();
    if (!audioPriorityRead)
    {
        // The device's thread is only known here: the workers follow it.
        workers.followPriority(realtimePriorityOfThisThread());
        audioPriorityRead = true;
    }
    // 480 frames at 48000 Hz make 10 ms, and with answerShare 0.7 sandboxes must answer within 7
    // ms. Without a rate there is no deadline and no late count.
    const auto period = deviceSampleRate > 0.0
                            ? std::chrono::nanoseconds(static_cast<std::int64_t>(numSamples * 1e9 / deviceSampleRate))
                            : std::chrono::nanoseconds(0);
    answerBy = period.count() > 0 ? start + std::chrono::duration_cast<std::chrono::nanoseconds>(period * answerShare)
                                  : std::chrono::steady_clock::time_point::max();
    // A device block longer than the one announced is rendered as several of
    // at most that size: every plug-in and effect was prepared for it.
    for (int done = 0; done < numSamples;)
    {
        // With maxBlock 512, a callback of 1000 frames renders 512 and then 488, both under the
        // one deadline set above.
        const int n = std::min(maxBlock, numSamples - done);
        renderBlock(n);
        writeOutputs(outputs, numOutputs, done, n);
        publishBlock();
        done += n;
    }
    if (period.count() > 0 && steadyNow() - start > period)
        lateBlocks.fetch_add(1);
}

void Engine::writeOutputs(float* const* outputs, int numOutputs, int offset, int n) VORN_NONBLOCKING
{
    const float gain = outputGain.load();
    const float* left = master.getReadPointer(0);
    const float* right = master.getReadPointer(1);
    for (int channel = 0; channel < numOutputs; ++channel)
    {
        float* out = outputs[channel] != nullptr ? outputs[channel] + offset : nullptr;
        if (out == nullptr)
            continue;
        if (numOutputs == 1)
        {
            // A single output gets the mean of both channels: 0.8 and 0.4 at gain 1 give 0.6.
            const float scale = gain * 0.5f;
            for (int k = 0; k < n; ++k)
                out[k] = (left[k] + right[k]) * scale;
        }
        else if (channel < 2)
        {
            const float* source = channel == 0 ? left : right;
            for (int k = 0; k < n; ++k)
                out[k] = source[k] * gain;
        }
        else
        {
            // Outputs past the first pair are silenced, since the device's buffers may hold
            // leftover data.
            std::fill(out, out + n, 0.0f);
        }
    }
}

// `block` must be at least 1, as the loop advances by it. A total of 1000 with blocks of 400
// renders 400, 400 and 200 frames.
void Engine::renderOffline(int block, std::int64_t total, float* left, float* right,
                           const std::function<void(std::int64_t done)>& beforeBlock)
{
    if (block != maxBlock)
        sizeForBlocks(block);
    // No device period: a sandbox answers within its own deadline.
    answerBy = std::chrono::steady_clock::time_point::max();
    // The defaults supply position 0, rate 1 and no loop; the first block picks the request up
    // like a live one.
    TransportRequest start;
    start.playing = true;
    requestTransport(start);
    ended.exchange(false);

    for (std::int64_t done = 0; done < total; done += block)
    {
        if (beforeBlock)
            beforeBlock(done);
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
