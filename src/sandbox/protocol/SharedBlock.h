#pragma once
// The block of shared memory one sandbox exchanges audio through: the block's
// audio, MIDI, parameter changes and transport, and two sequence numbers that
// say which block was asked for and which one is done. Both processes map the
// same bytes, so the layout is fixed to the byte and checked below; any
// change to it takes a new kWireVersion, which both sides check.
#include "realtime/Nonblocking.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorn::sandbox
{
constexpr int kMaxBlockFrames = 16384;
constexpr int kMaxMidiEvents = 4096;
constexpr int kMaxParamChanges = 1024;
constexpr int kMaxMidiBytes = 4; // longer messages (system exclusive) cannot travel
// The layout's version. The parent writes it into a new block; a child
// refuses a block of another version, and the parent a child that says so.
constexpr std::uint32_t kWireVersion = 2;

struct MidiRecord
{
    std::int32_t position; // sample position within the block
    std::int32_t size;     // message bytes used, 1..4
    std::uint8_t data[kMaxMidiBytes];
};

struct ParamRecord
{
    std::int32_t index;
    float value; // normalised 0..1
};

struct SharedBlock
{
    std::atomic<std::uint64_t> requestSeq; // parent: the block it asks for
    std::atomic<std::uint64_t> doneSeq;    // child: the last block it finished
    std::atomic<std::int32_t> latencySamples;
    std::int32_t numSamples; // the child sets -1 when it refuses a block longer than it was prepared for
    std::int32_t numMidiEvents;
    std::int32_t numParamChanges;
    std::int64_t timeInSamples;
    double timeInSeconds;
    double bpm;
    double ppqPosition;
    double ppqPositionOfLastBarStart;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    std::int32_t isPlaying;
    std::int32_t isLooping;
    MidiRecord midiEvents[kMaxMidiEvents];
    ParamRecord paramChanges[kMaxParamChanges];
    float audio[2][kMaxBlockFrames]; // input before the block, output after it
    // The first-in-first-out priority of the parent's audio thread (0: none);
    // the child's audio thread runs one step below it.
    std::atomic<std::int32_t> audioPriority;
    std::uint32_t version; // kWireVersion of the parent that made the block; never moves
    // The key input's channels for a plug-in that has one: valid for this
    // block when the parent sets keyPresent to 1; the child feeds silence
    // otherwise.
    std::int32_t keyPresent;
    std::int32_t unused; // keeps the key's offset a multiple of 8 without padding
    float key[2][kMaxBlockFrames];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the sequence numbers must work across processes");
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the latency must work across processes");
static_assert(sizeof(MidiRecord) == 12 && offsetof(MidiRecord, size) == 4 && offsetof(MidiRecord, data) == 8);
static_assert(sizeof(ParamRecord) == 8 && offsetof(ParamRecord, value) == 4);
static_assert(offsetof(SharedBlock, requestSeq) == 0);
static_assert(offsetof(SharedBlock, doneSeq) == 8);
static_assert(offsetof(SharedBlock, latencySamples) == 16);
static_assert(offsetof(SharedBlock, numSamples) == 20);
static_assert(offsetof(SharedBlock, numMidiEvents) == 24);
static_assert(offsetof(SharedBlock, numParamChanges) == 28);
static_assert(offsetof(SharedBlock, timeInSamples) == 32);
static_assert(offsetof(SharedBlock, timeInSeconds) == 40);
static_assert(offsetof(SharedBlock, bpm) == 48);
static_assert(offsetof(SharedBlock, ppqPosition) == 56);
static_assert(offsetof(SharedBlock, ppqPositionOfLastBarStart) == 64);
static_assert(offsetof(SharedBlock, timeSigNumerator) == 72);
static_assert(offsetof(SharedBlock, timeSigDenominator) == 76);
static_assert(offsetof(SharedBlock, isPlaying) == 80);
static_assert(offsetof(SharedBlock, isLooping) == 84);
static_assert(offsetof(SharedBlock, midiEvents) == 88);
static_assert(offsetof(SharedBlock, paramChanges) == 49240);
static_assert(offsetof(SharedBlock, audio) == 57432);
static_assert(offsetof(SharedBlock, audio) + sizeof(float) * kMaxBlockFrames == 122968);
static_assert(offsetof(SharedBlock, audioPriority) == 188504);
static_assert(offsetof(SharedBlock, version) == 188508);
static_assert(offsetof(SharedBlock, keyPresent) == 188512);
static_assert(offsetof(SharedBlock, key) == 188520);
static_assert(sizeof(SharedBlock) == 319592);

// Fills a freshly created block: zero bytes, then 120 bpm and 4/4.
void initialise(SharedBlock& block);

// Counts read from the block, held to their limits before any use: the other
// process may have written anything there.
constexpr int boundedCount(std::int32_t value, int limit) VORN_NONBLOCKING
{
    return value < 0 ? 0 : (value > limit ? limit : static_cast<int>(value));
}
} // namespace vorn::sandbox
