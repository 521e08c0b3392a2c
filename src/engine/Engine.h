#pragma once
// The mix engine: holds the current snapshot, carries the transport to the
// audio thread and renders every block, live or offline.
#include "engine/Asset.h"
#include "engine/Chain.h"
#include "engine/DelayLine.h"
#include "engine/Mix.h"
#include "engine/RenderWorkers.h"
#include "realtime/Nonblocking.h"
#include "hosting/PlayHead.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vorn
{
struct TransportRequest
{
    std::int64_t id = 0;
    bool playing = false;
    double start = 0.0;
    double rate = 1.0;
    bool loop = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

class Engine : public juce::AudioIODeviceCallback
{
public:
    static constexpr int scopeSize = 4096;
    static constexpr std::uint32_t retireMilliseconds = 2001;
    using DelayKey = std::pair<std::int64_t, std::int64_t>;

    // Tracks of one block rendered at once on the worker threads, at most.
    static constexpr int parallelBatch = 64;
    // Sandboxed plug-ins answer a device block within this share of its
    // period, counted from the callback's start; the rest is the other
    // tracks' and the master's. A sandbox that misses it is silent for the block.
    static constexpr double answerShare = 0.7;
    // Tracks of a batch one task renders: as many as run side by side.
    static constexpr int tracksPerTask = fx::Effect::lockstepWidth;

    Engine();
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Session side (main thread).
    // Publishes the snapshot for the next block; the one it replaces retires.
    void setMix(std::shared_ptr<const EngineMix> mix);
    std::shared_ptr<const EngineMix> currentMix() const;
    // Frees retired snapshots that no block still uses and that retired at
    // least 2001 ms ago (whatever their age with `everything`). Snapshots
    // are only ever freed here, so slots and all they hold (clients, windows) are
    // never destroyed on the audio thread.
    void releaseRetired(bool everything = false);
    std::size_t retiredCount() const { return retired.size(); }
    void requestTransport(const TransportRequest& request);
    std::shared_ptr<EngineSlot> slot(const juce::String& name);
    // Stores a slot under a name, preparing it first when a device runs, and
    // returns the slot it replaced (empty when none). A replaced slot stays
    // known to the engine while snapshots hold it: prepared and released with
    // the device like the named ones, and listed by allSlots.
    std::shared_ptr<EngineSlot> putSlot(const juce::String& name, std::shared_ptr<EngineSlot> newSlot);
    // Every slot a block may run, each with the name it was stored under: the
    // named ones, then replaced ones that are still held. Takes the slot lock.
    std::vector<std::pair<juce::String, std::shared_ptr<EngineSlot>>> allSlots();
    juce::Array<juce::var> spectrum() const;

    // One rendering thread per core the process may use: the number
    // useRenderThreads takes by default.
    static int renderThreadsOfMachine();
    // Main thread, before the first block: renders independent tracks on
    // `threads` threads in all (the rendering thread and threads - 1
    // workers), at most one per core the process may use; the workers with
    // real-time scheduling below the device's audio thread for a live device.
    void useRenderThreads(int threads, bool live = false);
    // Threads a block renders on (the rendering thread included).
    int renderThreads() const { return workers.lanes(); }
    // Main thread, before the first block: the longest block an offline
    // render will ask for.
    void sizeForBlocks(int frames);

    // Renders `total` frames from position 0 with the live block procedure,
    // writing the master times the output gain; null destinations are skipped.
    // `beforeBlock`, when given, is called with the frames done before each
    // block; what it throws ends the render.
    void renderOffline(int block, std::int64_t total, float* left, float* right,
                       const std::function<void(std::int64_t done)>& beforeBlock = {});

    // An offline render inside a live session (an export), main thread,
    // while the engine is no device's callback, so no device block runs.
    // Every slot told whether blocks come offline; offline, each is prepared
    // for the engine's rate and largest block (a device's start prepares
    // them for it again).
    void runSlotsOffline(bool offline, std::chrono::milliseconds stallLimit);
    // The transport plays from mix frame `from`, at rate 1 without loop and
    // with no deadline for sandboxes, until endOffline; renderBlock then
    // renders it on any one thread. What the device played (and a transport
    // request it has not applied yet) is kept for endOffline.
    void beginOffline(double from);
    // The transport, the end flag and the meters as before beginOffline.
    void endOffline();

    // Audio device.
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) VORN_NONBLOCKING override;

    // Block procedure pieces (audio or offline render thread).
    void renderBlock(int n) VORN_NONBLOCKING;
    void publishBlock() VORN_NONBLOCKING;
    void renderTrack(const EngineMix& mix, const EngineTrack& track, int n, double increment, bool playing,
                     bool looped) VORN_NONBLOCKING;
    void renderMaster(const EngineMix& mix, int n) VORN_NONBLOCKING;

    // Shared with the session (atomics) and the block tail.
    std::array<std::atomic<float>, 2> masterPeaks {};
    std::array<std::atomic<float>, scopeSize> scopeRing {};
    std::atomic<std::uint32_t> scopeCounter { 0 };
    std::atomic<std::int32_t> scopeSource { -2 };
    std::atomic<double> publishedPosition { 0.0 };
    std::atomic<bool> publishedPlaying { false };
    std::atomic<bool> ended { false };
    std::atomic<std::int64_t> publishedTransportId { 0 };
    std::atomic<float> outputGain { 1.0f };
    std::atomic<bool> panicRequest { false };
    // Device blocks the engine filled later than their period (counted in "load"'s xruns).
    std::atomic<std::uint32_t> lateBlocks { 0 };

    // Session state.
    AssetMap assets;
    double deviceSampleRate = 0.0;
    std::map<juce::String, std::shared_ptr<EngineSlot>> slots;
    std::map<juce::String, std::shared_ptr<EngineFx>> effects;
    std::mutex slotLock;
    // Replaced slots, by their old name, until the last snapshot holding one is freed (under slotLock).
    std::vector<std::pair<juce::String, std::weak_ptr<EngineSlot>>> replacedSlots;
    std::map<DelayKey, std::shared_ptr<DelayLine>> delays;

    // The audio thread's view of the transport after the last block.
    struct AudioTransport
    {
        double position = 0.0;
        double rate = 1.0;
        double loopStart = 0.0;
        double loopEnd = 0.0;
        bool playing = false;
        bool loop = false;
        bool reset = false;
        bool panic = false;
        std::int64_t transportId = 0; // of the request applied last
    };
    const std::vector<double>& blockPositions() const { return positions; }
    const juce::AudioBuffer<float>& masterBuffer() const { return master; }
    const juce::AudioPlayHead::PositionInfo& positionInfo() const { return info; }
    int maximumBlock() const { return maxBlock; }

private:
    struct PendingTransport : TransportRequest
    {
        bool dirty = false;
    };
    // Working MIDI of one rendering thread.
    struct TrackLane
    {
        juce::MidiBuffer midi;  // the track's, for its first slot
        juce::MidiBuffer empty; // for the other slots
    };
    // One lane per rendering thread, each holding `midiEvents` track events.
    // Grown on the main thread by publishing a larger set: a block keeps the
    // set it began with, which is retired like a snapshot.
    struct LaneSet
    {
        std::vector<TrackLane> lanes;
        std::int64_t midiEvents = 0;
    };
    struct Batch;

    void sizeBuffers(int frames);
    // Makes the published lanes hold the most events a block of `mix` can
    // carry at the prepared block size and the latest transport request.
    void reserveMidi(const EngineMix* mix);
    // For a block longer than any before (the device's may exceed the one it announced).
    void growBuffers(int frames);
    void applyTransport() VORN_NONBLOCKING;
    // The master of the block just rendered into the device's outputs from `offset`.
    void writeOutputs(float* const* outputs, int numOutputs, int offset, int n) VORN_NONBLOCKING;
    void preparePositions(const EngineMix& mix, int n, double& increment, bool& looped) VORN_NONBLOCKING;
    void writeScope(const float* left, const float* right, int n) VORN_NONBLOCKING;
    void renderTracks(const EngineMix& mix, int n, double increment, bool looped) VORN_NONBLOCKING;
    // A track's signal, into `signal`: its content or bus input through its
    // chain, its key feed, sends and compensation. False when nothing of it
    // goes on to its destination. Reads the track's own state and the
    // snapshot only, plus the buses and keys when it has them.
    bool renderSignal(const EngineMix& mix, const EngineTrack& track, int n, double increment, bool playing,
                      bool looped, juce::AudioBuffer<float>& signal, TrackLane& lane) VORN_NONBLOCKING;
    // renderSignal in three steps: the signal before the chain (false when
    // the track has nothing to render), the chain, and what follows it.
    bool beginSignal(const EngineMix& mix, const EngineTrack& track, int n, double increment, bool playing,
                     bool looped, juce::AudioBuffer<float>& signal, TrackLane& lane) VORN_NONBLOCKING;
    bool endSignal(const EngineMix& mix, const EngineTrack& track, int n,
                   juce::AudioBuffer<float>& signal) VORN_NONBLOCKING;
    // Adds a track's signal to its bus or the master through its fader, and
    // meters it; a track without gain or pan curves may bring its faderPeaks.
    void sumSignal(const EngineMix& mix, const EngineTrack& track, int n, const juce::AudioBuffer<float>& signal,
                   const std::array<float, 2>* peaks = nullptr) VORN_NONBLOCKING;
    // The post-fader peaks of a signal of a track without gain or pan curves.
    static std::array<float, 2> faderPeaks(const EngineTrack& track, int n,
                                           const juce::AudioBuffer<float>& signal) VORN_NONBLOCKING;
    static void renderBatchTask(void* batch, int index, int lane) VORN_NONBLOCKING;
    // The batch's part of the document-order loop, as far as the tracks'
    // tasks have finished: sums the batch's tracks, renders the tracks
    // between them. Runs on the rendering thread only.
    static void sumFinishedTracks(void* batch) VORN_NONBLOCKING;
    void runChain(const Chain& chain, juce::AudioBuffer<float>& buffer, int n, juce::MidiBuffer* trackMidi,
                  juce::MidiBuffer& emptyMidi, const EngineMix& mix) VORN_NONBLOCKING;
    void runEffect(ChainItem const& item, juce::AudioBuffer<float>& buffer, int n, const EngineMix& mix) VORN_NONBLOCKING;
    // Several tracks' chains of built-in effects only, element by element:
    // the effects of one position that can run side by side do
    // (fx::processInLockstep); the results are those of runChain on each.
    void runChainsSideBySide(const Chain* const* chains, juce::AudioBuffer<float>* const* buffers, int count, int n,
                             const EngineMix& mix) VORN_NONBLOCKING;
    static void takePendingValues(EngineFx& entry) VORN_NONBLOCKING;
    static void noteReduction(EngineFx& entry) VORN_NONBLOCKING;
    void runSlot(ChainItem const& item, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int n,
                 const EngineMix& mix) VORN_NONBLOCKING;
    void prepareSlot(EngineSlot& target);
    void addInstrumentHousekeeping(const EngineTrack& track, bool playing, bool looped,
                                   juce::MidiBuffer& midi) VORN_NONBLOCKING;

    // A block's borrow of the published snapshot: counted in when the block
    // begins (before the pointer is read) and out when it ends.
    struct SnapshotUse
    {
        explicit SnapshotUse(Engine& engine) VORN_NONBLOCKING;
        ~SnapshotUse() VORN_NONBLOCKING;
        Engine& engine;
        const EngineMix* mix;
        LaneSet* lanes; // read after the snapshot, so sized for it
    };
    struct RetiredMix
    {
        std::uint32_t retiredAt;        // millisecond counter
        std::uint64_t blocksBegunBefore; // blocks that may have read it
        std::shared_ptr<const EngineMix> mix;
        std::unique_ptr<LaneSet> lanes;
    };

    std::shared_ptr<const EngineMix> current;         // owned by the main thread
    std::atomic<const EngineMix*> published { nullptr }; // what the next block reads
    std::atomic<std::uint64_t> blocksBegun { 0 };
    std::atomic<std::uint64_t> blocksEnded { 0 };
    std::deque<RetiredMix> retired;
    std::mutex transportLock;
    PendingTransport pendingTransport;
    AudioTransport audio;
    // What beginOffline kept for endOffline.
    AudioTransport keptTransport;
    PendingTransport keptRequest;
    TransportRequest keptReservedFor;
    bool keptEnded = false;
    int maxBlock = 512;
    std::vector<double> positions;
    int bufferFrames = 0; // frames the working buffers hold without reallocating
    juce::AudioBuffer<float> track;
    juce::AudioBuffer<float> master;
    juce::AudioBuffer<float> send;
    // The key a hosted slot hears in this block; only chains on this thread
    // have slots with a key input (see independentTracks).
    juce::AudioBuffer<float> slotKey;
    std::unique_ptr<LaneSet> laneSet;                // owned by the main thread
    std::atomic<LaneSet*> publishedLanes { nullptr }; // what the next block uses
    TransportRequest reservedFor;                     // the latest request, for reserveMidi
    TrackLane* blockLanes = nullptr; // the current block's, one per rendering thread; the first is this thread's
    // What one batch leaves of each of its tracks for the sums.
    struct BatchTrack
    {
        juce::AudioBuffer<float> signal;
        bool summed = false;            // renderSignal's answer
        std::array<float, 2> peaks {}; // faderPeaks, for a track with fixed faders
        std::atomic<bool> ready { false }; // set by its task once the members above are final
    };
    std::array<BatchTrack, parallelBatch> batchTracks;
    // A live device's blocks are far apart, so its workers sleep between
    // them and take time to wake: waking them pays off only once the tracks
    // take this long on one thread; below it the batches run on the
    // rendering thread alone. Offline, workers stay awake (no threshold).
    std::chrono::nanoseconds batchesFrom { 0 };
    // The last block's tracks on one thread (estimated when on all threads).
    std::chrono::nanoseconds trackWork { 0 };

    juce::AudioPlayHead::PositionInfo info;
    PlayHead playHead; // what hosted plug-ins see, set from `info` every block
    double blockPosition = 0.0; // transport position after the current block
    // When sandboxed slots must have answered the current device block; never offline.
    std::chrono::steady_clock::time_point answerBy = std::chrono::steady_clock::time_point::max();
    bool audioPriorityRead = false; // by the device's thread since it started
    RenderWorkers workers; // last: its threads end before anything they use goes
};
} // namespace vorn
