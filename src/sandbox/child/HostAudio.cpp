#include "sandbox/child/HostAudio.h"

#include "hosting/AudioThreadCalls.h"
#include "hosting/MidiAppend.h"
#include "realtime/AudioLocks.h"
#include "realtime/Clocks.h"
#include "realtime/PluginCalls.h"
#include "realtime/Threads.h"

#include <algorithm>

namespace vorn::sandbox
{
namespace
{
void readTransport(const SharedBlock& block, juce::AudioPlayHead::PositionInfo& info) VORN_NONBLOCKING
{
    info.setTimeInSamples(block.timeInSamples);
    info.setTimeInSeconds(block.timeInSeconds);
    info.setBpm(block.bpm);
    info.setPpqPosition(block.ppqPosition);
    info.setPpqPositionOfLastBarStart(block.ppqPositionOfLastBarStart);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { block.timeSigNumerator, block.timeSigDenominator });
    info.setIsPlaying(block.isPlaying == 1);
    info.setIsLooping(block.isLooping != 0);
    info.setIsRecording(false);
}
// The key travels in its own shared channels, silence unless the parent
// filled them for this block.
void processWithKey(SharedBlock& block, BlockWork& work, float* const* channels, int n) VORN_NONBLOCKING
{
    if (block.keyPresent != 1)
    {
        std::fill(block.key[0], block.key[0] + n, 0.0f);
        std::fill(block.key[1], block.key[1] + n, 0.0f);
    }
    VORN_UNCHECKED_BEGIN
    // Refers to the shared channels: up to 32 channel pointers live inside the buffer, nothing is allocated.
    juce::AudioBuffer<float> stereo(channels, 2, n);
    processStereo(work.processor, work.buses, stereo, work.midi, {block.key[0], block.key[1]});
    VORN_UNCHECKED_END
}
} // namespace

BlockWork::BlockWork(juce::AudioProcessor& processorToUse, const LatencyReader& latencyToUse,
                     SandboxPlayHead& playHeadToUse)
    : processor(processorToUse), latency(latencyToUse), parameters(processorToUse.getParameters()),
      playHead(playHeadToUse)
{
    midi.ensureSize(static_cast<std::size_t>(kMaxMidiEvents) * 16);
}

void processSharedBlock(SharedBlock& block, BlockWork& work) VORN_NONBLOCKING
{
    const int n = boundedCount(block.numSamples, kMaxBlockFrames);
    if (n > work.preparedFrames)
    {
        // Refused, never handed to the plug-in: the parent sees the changed
        // count and switches the sandbox off.
        std::fill(block.audio[0], block.audio[0] + n, 0.0f);
        std::fill(block.audio[1], block.audio[1] + n, 0.0f);
        block.numSamples = -1;
        return;
    }

    rt::clear(work.midi);
    const int events = boundedCount(block.numMidiEvents, kMaxMidiEvents);
    int lastPosition = 0;
    for (int i = 0; i < events; ++i)
    {
        const auto& record = block.midiEvents[i];
        if (record.size < 1 || record.size > kMaxMidiBytes)
            continue;
        const int position = std::min(std::max(record.position, 0), std::max(n - 1, 0));
        // The parent writes events in time order: appended in constant time.
        // Only a damaged block (or a four-byte record) takes the framework's
        // ordered insertion.
        if (position >= lastPosition && record.size <= 3)
        {
            appendMidi(work.midi, record.data, record.size, position);
            lastPosition = position;
        }
        else
            rt::addMidiEvent(work.midi, record.data, record.size, position);
    }

    readTransport(block, work.playHead.info);
    float* channels[] = { block.audio[0], block.audio[1] };

    // The plug-in's own code: its locks and allocations are outside this host's control.
    [[maybe_unused]] SanctionedScope plugin;
    const int changes = boundedCount(block.numParamChanges, kMaxParamChanges);
    for (int i = 0; i < changes; ++i)
    {
        const auto& change = block.paramChanges[i];
        if (change.index >= 0 && change.index < work.parameters.size())
            callPlugin([&] { work.parameters.getUnchecked(change.index)->setValueNotifyingHost(change.value); });
    }
    if (work.buses.keys == 0)
        rt::processChannels(work.processor, channels, 2, n, work.midi);
    else
        processWithKey(block, work, channels, n);
    block.latencySamples.exchange(work.latency.current());
}

AudioThread::AudioThread(SharedBlock& sharedBlock, Signal& goSignal, Signal& doneSignal, BlockWork& blockWork,
                         std::mutex& lock, std::atomic<bool>& quitFlag)
    : block(sharedBlock), go(goSignal), done(doneSignal), work(blockWork), processLock(lock), quit(quitFlag)
{
    thread = std::thread([this] {
        const WorkerThread setup("vorn-sbx-audio");
        serve();
    });
}

AudioThread::~AudioThread()
{
    if (thread.joinable())
    {
        quit.store(true);
        stop();
    }
}

void AudioThread::stop()
{
    go.post();
    if (thread.joinable())
        thread.join();
}

void AudioThread::serve() VORN_NONBLOCKING
{
    // Counted from the last block done, not the last one asked for: the parent
    // may ask for its first block before this thread has started.
    std::uint64_t last = block.doneSeq.load();
    int followed = -1;
    while (!quit.load())
    {
        // Below the parent's audio thread, which waits for this one: never
        // above it, nor above the sound server it serves.
        if (const int parent = block.audioPriority.load(); parent != followed)
        {
            useRealtimePriority(priorityBelow(parent));
            followed = parent;
        }
        go.waitUntil(monotonicIn(100));
        const std::uint64_t seq = block.requestSeq.load();
        if (seq == last)
            continue;
        // Commands hold the processing lock only for a prepare, a release,
        // one parameter or a state save; the audio thread may wait that long.
        lockBrieflyFromAudio(processLock);
        processSharedBlock(block, work);
        unlockFromAudio(processLock);
        last = seq;
        block.doneSeq.exchange(seq);
        done.post();
    }
}
} // namespace vorn::sandbox
