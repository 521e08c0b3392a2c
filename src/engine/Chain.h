#pragma once
// Effect chains: hosted plug-in slots and cached built-in effects.
#include "engine/Curve.h"
#include "engine/DelayLine.h"
#include "engine/Slot.h"
#include "fx/Effect.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorn
{
class Engine;
struct EngineMix;

// A built-in effect instance kept across mix updates under its slot name.
struct EngineFx
{
    EngineFx() = default;
    EngineFx(const EngineFx&) = delete;
    EngineFx& operator=(const EngineFx&) = delete;

    std::string type;
    double sampleRate = 0.0;
    std::unique_ptr<fx::Effect> effect;
    std::mutex lock; // guards the pending members
    fx::Params pendingValues {};
    double pendingTempo = 120.0;
    std::atomic<bool> pending { false };
    fx::Params baseValues {};
    fx::Params appliedValues {};
    double tempo = 120.0;
    std::atomic<float> reduction { 0.0f };

    // Session side: queues values for the audio thread (blocking lock).
    void queue(const fx::Params& values, double newTempo);
};

using CurveAutomation = std::vector<std::pair<std::int32_t, EngineCurve>>;

struct ChainItem
{
    std::shared_ptr<EngineSlot> slot;
    std::shared_ptr<EngineFx> fx;
    // The document's track number while the mix is read, then the key
    // buffer's index (-1: none).
    std::int32_t key = -1;
    CurveAutomation fxAutomation;
    CurveAutomation slotAutomation;
    // A hosted slot's key and its signal lined up with each other: one of
    // them is delayed by the difference of their latencies (empty: none).
    std::shared_ptr<DelayLine> keyDelay;
    std::shared_ptr<DelayLine> signalDelay;
};

using Chain = std::vector<ChainItem>;

// A built-in effect element of a chain, read and checked but not yet given
// its instance: effect instances hold seconds of audio at the output rate,
// so they are taken from or added to the effect cache only once the whole
// mix is known to fit its memory budget.
struct EffectElement
{
    std::string type;
    juce::String slot;
    fx::Params values {};
    std::int32_t owner = -1; // index of the track whose chain holds it, -1 for the master
    std::size_t index = 0; // position in that chain
    // Its instance's name in the effect cache, set by planEffects: the slot,
    // or for a later use of the slot in the same chain the slot, a line
    // break and the use's number (2, 3, ...).
    juce::String instance;
    // Set by planEffects: a new instance replaces the cache entry, and this is
    // the first element of the mix that holds its instance.
    bool fresh = false;
    bool firstHolder = false;
};

using EffectElements = std::vector<EffectElement>;

// Appends the items of a chain array of the mix document to `chain`, which
// belongs to track `owner` (-1: the master). Unknown slot names go to
// `missing`; built-in effects are appended without an instance and listed in
// `effects`. A hosted slot's "key" must name one of the first `keyTracks`
// tracks (the earlier ones; every track for the master) and the slot must
// have a key input.
void readChain(const juce::var& value, Engine& engine, juce::StringArray& missing, Chain& chain,
               std::int32_t owner, EffectElements& effects, std::int64_t keyTracks);

// Sample rate of built-in effect instances: the device's, else 48000.
double effectRate(const Engine& engine);

// Decides for each element, in document order, whether it shares the cached
// instance of its slot or needs a new one (none cached, or another type or rate).
void planEffects(const Engine& engine, EffectElements& effects);

// Takes or makes the planned instances in the effect cache, in document
// order, and sets their parameters: a new instance's directly, a cached
// one's through its queue. Returns each element's instance. An instance in
// `madeAhead` (by element, made by makeFreshEffects from these elements)
// replaces the making of its element's new one when it is of the rate now used.
std::vector<std::shared_ptr<EngineFx>> cacheEffects(Engine& engine, double tempo, const EffectElements& effects,
                                                    std::vector<std::shared_ptr<EngineFx>> madeAhead = {});

// Any thread, apart from the engine: new instances for the elements planned
// fresh (null for the others), at `rate` with their values set.
std::vector<std::shared_ptr<EngineFx>> makeFreshEffects(const EffectElements& effects, double rate, double tempo);

// A hosted slot and a latency of it.
struct SlotLatency
{
    std::shared_ptr<EngineSlot> slot;
    int latency = 0;
    bool operator==(const SlotLatency& other) const { return slot == other.slot && latency == other.latency; }
};

// Samples of latency of a chain: the hosted slots that have not failed.
int chainLatency(const Chain& chain);
// Latency of one slot, as its plug-in reports it (negative values count 0).
int slotLatency(const EngineSlot& slot);
} // namespace vorn
