#pragma once
// The sandbox process's audio side: the play head its plug-in sees, the work
// of one shared block, and the real-time thread that serves blocks.
#include "realtime/Nonblocking.h"
#include "hosting/MainBuses.h"
#include "hosting/PluginLatency.h"
#include "sandbox/protocol/SharedObjects.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace vorn::sandbox
{
// The transport of the current block, as the parent wrote it.
class SandboxPlayHead final : public juce::AudioPlayHead
{
public:
    // Asked by the plug-in during its block, on the audio thread.
    juce::Optional<PositionInfo> getPosition() const VORN_NONBLOCKING override { return info; }

    PositionInfo info;
};

// Everything one block needs besides the shared block itself; the MIDI
// buffer's storage is reserved once.
struct BlockWork
{
    BlockWork(juce::AudioProcessor& processor, const LatencyReader& latency, SandboxPlayHead& playHead);

    juce::AudioProcessor& processor;
    const LatencyReader& latency;
    const juce::Array<juce::AudioProcessorParameter*>& parameters; // taken once
    SandboxPlayHead& playHead;
    juce::MidiBuffer midi;
    // The largest block the plug-in is prepared for, 0 once released; set
    // and read under the processing lock. A longer block is never given to it.
    int preparedFrames = 0;
    // Only a plug-in with a key input is run through them; the others get
    // both shared channels as they are.
    MainBuses buses;
};

// Processes the block the parent asked for, in place in the shared channels,
// and stores the plug-in's latency. Every count and position read from the
// block is held to its limits first; a block longer than the plug-in is
// prepared for is answered with silence.
void processSharedBlock(SharedBlock& block, BlockWork& work) VORN_NONBLOCKING;

// The real-time thread: waits for "go", processes each new request under
// `processLock` and answers on "done", until `quit` is set.
class AudioThread
{
public:
    AudioThread(SharedBlock& block, Signal& go, Signal& done, BlockWork& work, std::mutex& processLock,
                std::atomic<bool>& quit);
    // Sets nothing: the owner sets `quit`, then calls stop().
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Wakes the thread once and joins it; `quit` must be set.
    void stop();

private:
    void serve() VORN_NONBLOCKING;

    SharedBlock& block;
    Signal& go;
    Signal& done;
    BlockWork& work;
    std::mutex& processLock;
    std::atomic<bool>& quit;
    std::thread thread;
};
} // namespace vorn::sandbox
