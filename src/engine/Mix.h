#pragma once
// The in-memory snapshot of a mix document, read once and then only rendered.
#include "engine/Asset.h"
#include "engine/Chain.h"
#include "engine/Curve.h"
#include "engine/TempoMapIndex.h"
#include "engine/DelayLine.h"
#include "hosting/MidiEvent.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn
{
struct EngineClip
{
    std::shared_ptr<const EngineAsset> asset;
    std::int64_t start = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t fadeIn = 0;
    std::int64_t fadeOut = 0;
    float gain = 1.0f;
};

using TrackMeter = std::array<std::atomic<float>, 2>;

struct EngineTrack
{
    struct Send
    {
        std::int32_t to = 0;
        float level = 0.0f;
        bool pre = false;
        std::shared_ptr<DelayLine> delay;
    };

    std::vector<EngineClip> clips;
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    float gain = 1.0f;
    float pan = 0.0f;
    std::shared_ptr<EngineCurve> gainCurve;
    std::shared_ptr<EngineCurve> panCurve;
    std::shared_ptr<TrackMeter> meter = std::make_shared<TrackMeter>();
    bool audible = true;
    std::int32_t keyIndex = -1;
    std::int32_t busIndex = -1;
    std::int32_t output = -1;
    std::vector<Send> sends;
    Chain chain;
    std::vector<MidiEvent> midi; // mix timeline, sorted by sample
    std::int64_t id = -1;
    std::shared_ptr<DelayLine> delay;
};

struct EngineMix
{
    struct TempoSegment
    {
        double start = 0.0;
        double bpm = 120.0;
        double startQuarter = 0.0;
    };
    struct MeterSegment
    {
        double start = 0.0;
        std::int32_t num = 4;
        std::int32_t den = 4;
    };

    std::vector<EngineTrack> tracks;
    double sampleRate = 48000.0;
    double tempo = 120.0;
    std::int32_t timeSigNum = 4;
    std::int32_t timeSigDen = 4;
    std::int64_t length = 0;
    std::vector<std::shared_ptr<juce::AudioBuffer<float>>> keyBuffers;
    std::vector<std::shared_ptr<juce::AudioBuffer<float>>> busBuffers;
    Chain masterChain;
    std::shared_ptr<EngineCurve> masterGain;
    std::int32_t latency = 0;
    // Each hosted slot of the chains with the latency the compensation was
    // worked out with; a slot whose latency moves later calls for a new read.
    std::vector<SlotLatency> slotLatencies;
    std::vector<TempoSegment> tempos;
    std::vector<MeterSegment> meters;
    TempoMapIndex tempoIndex; // over `tempos` and `meters`
    // Tracks that may render beside the others (IndependentTracks.h), in document order.
    std::vector<std::int32_t> independentTracks;
};

// Frames of every key and bus buffer.
inline constexpr int routeBufferFrames = 16384;

// Validates a mix document and builds its snapshot. Unresolved assets and
// slots go to `missing`; any other fault, and a mix above its memory budget
// (MixMemory), throws and publishes nothing. Effect instances, delay lines
// and route buffers are made only once the whole document has been read and
// counted; a read that fails on anything but the budget still leaves the
// effect cache changes of the chains read before the failure.
std::shared_ptr<EngineMix> readMix(Engine& engine, const juce::var& document, juce::StringArray& missing);

// readMix in steps, so that a session can make a large mix's new effect
// instances (their sample lines are most of its memory) while its loop goes
// on. draftMix reads and counts the document as readMix does and allocates
// nothing; makeNewEffects makes the draft's new instances on any thread,
// touching nothing but the draft; completeMix, on the thread that drafted,
// builds the snapshot, using the instances made ahead where they still fit.
struct MixDraft;
std::shared_ptr<MixDraft> draftMix(Engine& engine, const juce::var& document, juce::StringArray& missing);
bool hasNewEffects(const MixDraft& draft);
void makeNewEffects(MixDraft& draft);
std::shared_ptr<EngineMix> completeMix(Engine& engine, MixDraft& draft);
} // namespace vorn
