/*
 * Turns a mix document into the snapshot that is rendered, in a draft step and a completion step.
 * The draft reads and checks the tracks, master chain and tempo map, then adds up the bytes that
 * route buffers, delay lines and effects will need against one budget. Completion allocates them,
 * turns key track numbers into buffer numbers and puts the effect instances into their chains.
 * Lists matched by track or effect position carry data between the steps, so their order has to
 * stay as read. A failure while reading may still update the effect cache before it is passed on.
 */
#include "engine/Mix.h"

#include "app/Fields.h"
#include "engine/Compensate.h"
#include "engine/LatencyChanges.h"
#include "engine/EffectMemory.h"
#include "engine/Engine.h"
#include "engine/IndependentTracks.h"
#include "engine/MixMemory.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace vorn
{
namespace
{
std::shared_ptr<juce::AudioBuffer<float>> newRouteBuffer()
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(2, routeBufferFrames);
    // A new AudioBuffer holds undefined samples, so it is silenced before anything can read it.
    buffer->clear();
    return buffer;
}

std::shared_ptr<EngineCurve> curve(const juce::var& value, double min, double max)
{
    return std::make_shared<EngineCurve>(EngineCurve { readCurve(value, min, max) });
}

void readClips(const juce::var& value, const Engine& engine, juce::StringArray& missing, EngineTrack& track)
{
    const auto& clips = arrayOrNone(value);
    require(clips.size() <= 100000, "Too many clips");
    for (const auto& element : clips)
    {
        const auto id = integer(element, "asset", 0, 1099511627776);
        // The id is cut to its low 32 bits and read as signed, so 4294967295 looks up key -1.
        const auto found = engine.assets.find(static_cast<std::int32_t>(static_cast<std::uint32_t>(id)));
        if (found == engine.assets.end())
        {
            // A clip without its asset is dropped rather than failing the read, and each such clip
            // adds one entry.
            missing.add("asset");
            continue;
        }
        EngineClip clip;
        clip.asset = found->second;
        const auto frames = clip.asset->frames;
        clip.start = integer(element, "start", 0, 8192000000);
        clip.offset = integer(element, "offset", 0, frames - 1);
        // The bound depends on the offset, so a clip never runs past its asset: with 1000 frames
        // and offset 900, length is at most 100. Each fade is then bounded by the length on its
        // own, so the two may overlap.
        clip.length = integer(element, "length", 1, frames - clip.offset);
        clip.fadeIn = integer(element, "fadeIn", 0, clip.length);
        clip.fadeOut = integer(element, "fadeOut", 0, clip.length);
        clip.gain = static_cast<float>(number(element, "gain", 0, 16));
        track.clips.push_back(std::move(clip));
    }
}

void readFader(const juce::var& element, EngineTrack& track)
{
    track.gain = static_cast<float>(number(element, "gain", 0, 16));
    track.pan = static_cast<float>(number(element, "pan", -1, 1));
    // Panning only lowers the opposite side. Gain 2 with pan 0.5 gives left 1 and right 2; pan -1
    // gives right 0 and leaves left at the full gain.
    track.leftGain = track.pan > 0.0f ? (1.0f - track.pan) * track.gain : track.gain;
    track.rightGain = track.pan < 0.0f ? (1.0f + track.pan) * track.gain : track.gain;

    const auto automation = element.getProperty("automation", {});
    if (has(automation, "gain"))
        track.gainCurve = curve(automation.getProperty("gain", {}), 0, 16);
    if (has(automation, "pan"))
        track.panCurve = curve(automation.getProperty("pan", {}), -1, 1);
}

void readSends(const juce::var& value, EngineTrack& track)
{
    for (const auto& element : arrayOrNone(value))
    {
        EngineTrack::Send send;
        // The range here is only a coarse limit. Whether the target exists and is a later bus is
        // settled by validateRouting, once all tracks are known.
        send.to = static_cast<std::int32_t>(integer(element, "to", 0, 1000000));
        send.level = static_cast<float>(number(element, "level", 0, 4));
        send.pre = static_cast<bool>(element.getProperty("pre", false));
        track.sends.push_back(std::move(send));
    }
}

// One number of a MIDI event, truncated to a whole number; a value beyond
// the 64-bit range could not be converted.
std::int64_t midiValue(const juce::var& element)
{
    const double x = numberElement(element, "midi");
    // The 64-bit limit is about 9.223e18, so this bound stays just inside it. NaN fails the
    // comparison and is refused too.
    require(std::abs(x) < 9.2e18, "Invalid MIDI event");
    return static_cast<std::int64_t>(x);
}

void readMidi(const juce::var& value, EngineTrack& track)
{
    const auto& events = arrayOrNone(value);
    // Checked before the reserve, so an oversized list takes no event storage.
    require(events.size() <= 2000000, "Too many MIDI events");
    track.midi.reserve(static_cast<std::size_t>(events.size()));
    for (const auto& element : events)
    {
        const auto* values = element.getArray();
        require(values != nullptr && values->size() == 4, "Invalid MIDI event");
        MidiEvent event;
        event.sample = midiValue((*values)[0]);
        // Masking comes before the range check below: a status of 0x190 becomes 0x90 and passes,
        // while 0xF0 and above are refused, which leaves channel messages only.
        event.status = static_cast<int>(midiValue((*values)[1]) & 0xFF);
        event.data1 = static_cast<int>(midiValue((*values)[2]) & 0x7F);
        event.data2 = static_cast<int>(midiValue((*values)[3]) & 0x7F);
        require(event.status >= 0x80 && event.status <= 0xEF && event.sample >= 0, "Invalid MIDI event");
        track.midi.push_back(event);
    }
    // densestWindow moves two indices forward over the events, which gives a right count only when
    // samples ascend.
    sortBySample(track.midi);
}

// What the reader keeps beside the snapshot until the mix's memory is known.
struct MixReading
{
    std::vector<bool> bus; // per track: the document's "bus"
    std::vector<bool> key; // per track: the document's "key"
    // Element i goes with instance i in attachEffects, so this order must hold from the draft to
    // completion.
    EffectElements effects;
};

EngineTrack readTrack(const juce::var& element, Engine& engine, EngineMix& mix, juce::StringArray& missing,
                      MixReading& reading)
{
    EngineTrack track;
    // The track is appended only after this function returns, so the current size is the position
    // it will take.
    const auto index = static_cast<std::int32_t>(mix.tracks.size());
    readClips(element.getProperty("clips", {}), engine, missing, track);
    readFader(element, track);
    track.audible = static_cast<bool>(field(element, "audible"));
    // Without an id the track keeps -1, which the duplicate check in draftMix passes over, so
    // several tracks may lack one.
    if (has(element, "id"))
        track.id = integer(element, "id", 0, 1125899906842624);
    readChain(element.getProperty("chain", {}), engine, missing, track.chain, index, reading.effects, index);
    // One entry per track goes into each of the two flag lists, in step with mix.tracks, because
    // later steps index them by track number.
    reading.key.push_back(static_cast<bool>(element.getProperty("key", false)));
    reading.bus.push_back(static_cast<bool>(element.getProperty("bus", false)));
    if (has(element, "output"))
        track.output = static_cast<std::int32_t>(integer(element, "output", -1, 1000000));
    readSends(element.getProperty("sends", {}), track);
    readMidi(element.getProperty("midi", {}), track);
    return track;
}

// Outputs and sends may only reach later bus tracks, so routing never loops.
void validateRouting(EngineMix& mix, const std::vector<bool>& bus)
{
    const auto count = static_cast<std::int32_t>(mix.tracks.size());
    // With four tracks, track 1 can reach 2 or 3 if they are buses. A target of -1 fails the first
    // test, so it never indexes the list.
    const auto isLaterBus = [&](std::int32_t from, std::int32_t to) {
        return to > from && to < count && bus[static_cast<std::size_t>(to)];
    };
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto& track = mix.tracks[static_cast<std::size_t>(i)];
        // An unusable output is reset and an unusable send removed, without an error.
        // assignRouteBuffers relies on this, as it indexes by these numbers with no check of its
        // own.
        if (!isLaterBus(i, track.output))
            track.output = -1;
        auto& sends = track.sends;
        sends.erase(std::remove_if(sends.begin(), sends.end(),
                                   [&](const EngineTrack::Send& send) { return !isLaterBus(i, send.to); }),
                    sends.end());
    }
}

// Bus and key buffers go only to the tracks that use them: a bus that some
// track's output or send reaches, a key that some built-in effect listens to
// (a later track's, or the master's). Sets the indices and counts the memory.
void assignRouteBuffers(EngineMix& mix, const std::vector<bool>& keyed, MixMemory& memory)
{
    const auto count = mix.tracks.size();
    std::vector<bool> fed(count, false);
    for (const auto& track : mix.tracks)
    {
        if (track.output >= 0)
            fed[static_cast<std::size_t>(track.output)] = true;
        for (const auto& send : track.sends)
            fed[static_cast<std::size_t>(send.to)] = true;
    }
    std::vector<bool> heard(count, false);
    const auto listen = [&](const Chain& chain, std::size_t limit) {
        for (const auto& item : chain)
        {
            // A key of -1 turns into a huge number here, but the sign test on the next line comes
            // first and keeps it from being used.
            const auto key = static_cast<std::size_t>(item.key);
            if (item.key >= 0 && key < limit && keyed[key])
                heard[key] = true;
        }
    };
    // A track's limit is its own position, so it can hear only earlier tracks. The master's limit
    // is the track count, so it can hear all of them.
    for (std::size_t j = 0; j < count; ++j)
        listen(mix.tracks[j].chain, j);
    listen(mix.masterChain, count);

    // Two channels of 16384 four-byte floats make 131072 bytes per buffer.
    constexpr auto bytes = static_cast<std::int64_t>(2 * routeBufferFrames * sizeof(float));
    std::int32_t buses = 0;
    std::int32_t keys = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        auto& track = mix.tracks[i];
        if (fed[i])
        {
            // Numbers are handed out in track order without gaps: if only tracks 2 and 5 are fed,
            // they get 0 and 1. Bus and key numbers run separately, so one track can hold both.
            track.busIndex = buses++;
            memory.add(MixMemory::Kind::routes, bytes, "the bus of track " + juce::String(i));
        }
        if (heard[i])
        {
            track.keyIndex = keys++;
            memory.add(MixMemory::Kind::routes, bytes, "the key of track " + juce::String(i));
        }
    }
}

// A hosted slot's key names a track that feeds one ("key": true), unlike a
// built-in effect's, which then hears nothing.
void requireKeyTracks(const EngineMix& mix, const std::vector<bool>& keyed)
{
    const auto check = [&](const Chain& chain) {
        // A slot's key must already lie below the track count, since it indexes the flags
        // directly. Keys are still track numbers here, so this has to come before mapKeys.
        for (const auto& item : chain)
            if (item.slot != nullptr && item.key >= 0 && !keyed[static_cast<std::size_t>(item.key)])
                throw std::runtime_error("Track " + std::to_string(item.key)
                                         + " is the key of a plug-in slot but does not feed a key (\"key\": true)");
    };
    for (const auto& track : mix.tracks)
        check(track.chain);
    check(mix.masterChain);
}

void makeRouteBuffers(EngineMix& mix)
{
    // Walks the tracks in the same order as assignRouteBuffers, so each buffer lands at the
    // position its track's index names. Changing one loop means changing the other.
    for (const auto& track : mix.tracks)
    {
        if (track.busIndex >= 0)
            mix.busBuffers.push_back(newRouteBuffer());
        if (track.keyIndex >= 0)
            mix.keyBuffers.push_back(newRouteBuffer());
    }
}

// Maps the key members of chain items to key buffer indices; only tracks
// before `limit` can feed a key.
void mapKeys(Chain& chain, const EngineMix& mix, std::int64_t limit)
{
    for (auto& item : chain)
    {
        // Overwrites the track number with a buffer number, so it may run only once per chain. If
        // track 7 has key buffer 1, key 7 becomes 1; a track without a key buffer gives -1.
        item.key = item.key < 0 || item.key >= limit ? -1 : mix.tracks[static_cast<std::size_t>(item.key)].keyIndex;
    }
}

void countCompensation(const EngineMix& mix, const Compensation& plan, MixMemory& memory)
{
    // A stereo frame of floats is 8 bytes, so a delay of 4800 frames counts as 38400. Zero delays
    // are left out.
    constexpr auto frameBytes = static_cast<std::int64_t>(2 * sizeof(float));
    for (std::size_t i = 0; i < mix.tracks.size(); ++i)
    {
        if (plan.tracks[i] > 0)
            memory.add(MixMemory::Kind::compensation, plan.tracks[i] * frameBytes, "track " + juce::String(i));
        for (const auto& delays : plan.items[i])
            if (delays.key + delays.signal > 0)
                memory.add(MixMemory::Kind::compensation, (delays.key + delays.signal) * frameBytes,
                           "a key in track " + juce::String(i));
        const auto& sends = mix.tracks[i].sends;
        for (std::size_t j = 0; j < sends.size(); ++j)
            if (plan.sends[i][j] > 0)
                memory.add(MixMemory::Kind::compensation, plan.sends[i][j] * frameBytes,
                           "the send of track " + juce::String(i) + " to track " + juce::String(sends[j].to));
    }
    for (const auto& delays : plan.masterItems)
        if (delays.key + delays.signal > 0)
            memory.add(MixMemory::Kind::compensation, (delays.key + delays.signal) * frameBytes,
                       "a key in the master chain");
}

void countEffects(const Engine& engine, EffectElements& effects, MixMemory& memory)
{
    // Planned before the loop, which relies on the elements' flags. An element that is not the
    // first holder of its instance adds no bytes, so a shared instance is not counted twice.
    planEffects(engine, effects);
    const double rate = effectRate(engine);
    for (const auto& effect : effects)
    {
        if (!effect.firstHolder)
            continue;
        const auto where = effect.owner < 0 ? juce::String("the master chain") : "track " + juce::String(effect.owner);
        memory.add(MixMemory::Kind::effects, effectBytes(effect.type, rate),
                   "\"" + juce::String(effect.type) + "\" in " + where);
    }
}

void attachEffects(EngineMix& mix, const EffectElements& effects, std::vector<std::shared_ptr<EngineFx>> instances)
{
    for (std::size_t i = 0; i < effects.size(); ++i)
    {
        const auto& effect = effects[i];
        // A negative owner stands for the master chain. The stored index is the item's place in
        // that chain, so no item may be added or removed between reading and attaching.
        auto& chain = effect.owner < 0 ? mix.masterChain : mix.tracks[static_cast<std::size_t>(effect.owner)].chain;
        chain[effect.index].fx = std::move(instances[i]);
    }
}

// A read that fails still leaves the effect cache as its chains read so far
// would have: their new instances are made and their values queued on cached
// ones, as long as those instances fit the budget.
void keepEffectChanges(Engine& engine, double tempo, EffectElements& effects)
{
    try
    {
        // A separate count covering the effects alone, since the failed mix gets no route buffers
        // or delay lines. Above the budget the cache is not updated.
        MixMemory memory;
        countEffects(engine, effects, memory);
        if (memory.total() <= MixMemory::budget)
            cacheEffects(engine, tempo, effects);
    }
    catch (const std::exception&)
    {
        // The read's own failure is the one to report.
    }
}

void readMaster(const juce::var& document, Engine& engine, EngineMix& mix, juce::StringArray& missing,
                EffectElements& effects)
{
    if (!has(document, "master"))
        return;
    const auto master = document.getProperty("master", {});
    // Runs after all tracks are read, so the limit passed here is the full track count. The -1
    // marks the effects as the master's.
    readChain(master.getProperty("chain", {}), engine, missing, mix.masterChain, -1, effects,
              static_cast<std::int64_t>(mix.tracks.size()));
    const auto automation = master.getProperty("automation", {});
    if (has(automation, "gain"))
        mix.masterGain = curve(automation.getProperty("gain", {}), 0, 16);
}

void readTempoMap(const juce::var& document, EngineMix& mix)
{
    // Without a tempo map both lists stay empty and the index is not built.
    if (!has(document, "tempoMap"))
        return;
    const auto map = document.getProperty("tempoMap", {});
    for (const auto& element : arrayOrNone(map.getProperty("tempos", {})))
    {
        const auto* values = element.getArray();
        // A row that is not an array of three is skipped without an error.
        if (values == nullptr || values->size() != 3)
            continue;
        EngineMix::TempoSegment segment;
        segment.start = numberElement((*values)[0], "tempos");
        const auto& bpm = (*values)[1];
        const bool numeric = bpm.isInt() || bpm.isInt64() || bpm.isDouble();
        // A tempo that is no number, or is below 1, becomes 1 instead of failing the read, so a
        // bpm of 0.5 is stored as 1.
        segment.bpm = numeric && static_cast<double>(bpm) >= 1.0 ? static_cast<double>(bpm) : 1.0;
        segment.startQuarter = numberElement((*values)[2], "tempos");
        mix.tempos.push_back(segment);
    }
    for (const auto& element : arrayOrNone(map.getProperty("meters", {})))
    {
        const auto* values = element.getArray();
        if (values == nullptr || values->size() != 3)
            continue;
        EngineMix::MeterSegment segment;
        segment.start = numberElement((*values)[0], "meters");
        // Clamped before the cast because 1e9 fits an int while a larger double might not.
        // Fractions are cut, so 3.9 becomes 3.
        segment.num = static_cast<int>(std::clamp(numberElement((*values)[1], "meters"), 1.0, 1e9));
        segment.den = static_cast<int>(std::clamp(numberElement((*values)[2], "meters"), 1.0, 1e9));
        mix.meters.push_back(segment);
    }

    std::vector<double> tempoStarts;
    for (const auto& segment : mix.tempos)
        tempoStarts.push_back(segment.start);
    std::vector<double> meterStarts;
    for (const auto& segment : mix.meters)
        meterStarts.push_back(segment.start);
    // The index gets only the start times, so both lists must be complete by now and keep their
    // order afterwards.
    mix.tempoIndex.build(tempoStarts, meterStarts);
}
} // namespace

// State handed from draftMix to completeMix. It serves for one completion only, which moves the
// instances out and rewrites the chain keys in place.
struct MixDraft
{
    std::shared_ptr<EngineMix> mix;
    MixReading reading;
    Compensation compensation;
    // New effect instances made off the engine, by element (null: none made).
    std::vector<std::shared_ptr<EngineFx>> madeAhead;
    // Copied from the engine while drafting, so that makeNewEffects can run on another thread
    // without touching the engine.
    double effectRate = 0.0;
};

std::shared_ptr<MixDraft> draftMix(Engine& engine, const juce::var& document, juce::StringArray& missing)
{
    auto draft = std::make_shared<MixDraft>();
    draft->mix = std::make_shared<EngineMix>();
    auto& mix = draft->mix;
    auto& reading = draft->reading;
    // These fields are read before the try block: if one is bad, no chain has been read and the
    // effect cache has nothing to keep.
    mix->sampleRate = number(document, "sampleRate", 8000, 384000);
    mix->tempo = number(document, "tempo", 1, 1000);
    const auto timeSig = field(document, "timeSig");
    mix->timeSigNum = static_cast<std::int32_t>(integer(timeSig, "num", 1, 64));
    mix->timeSigDen = static_cast<std::int32_t>(integer(timeSig, "den", 1, 64));
    mix->length = integer(document, "length", 0, 8192000000);

    const auto tracks = field(document, "tracks");
    require(tracks.isArray() && tracks.getArray()->size() <= 100000, "Invalid tracks");
    try
    {
        // A track's id keys its delay lines across mixes: two tracks with
        // one id would share a line and hear each other.
        std::set<std::int64_t> ids;
        for (const auto& element : *tracks.getArray())
        {
            const auto index = mix->tracks.size();
            if (!element.isObject())
                throw std::runtime_error("Expected a JSON object: tracks[" + std::to_string(index) + "]");
            mix->tracks.push_back(readTrack(element, engine, *mix, missing, reading));
            const auto id = mix->tracks.back().id;
            if (id >= 0 && !ids.insert(id).second)
                throw std::runtime_error("Duplicate track id: " + std::to_string(id));
        }
        // Outputs and sends point forward, so routing can be judged only when the last track is
        // in.
        validateRouting(*mix, reading.bus);
        readMaster(document, engine, *mix, missing, reading.effects);
        requireKeyTracks(*mix, reading.key);
        readTempoMap(document, *mix);
    }
    catch (const std::exception&)
    {
        // The tempo is already known here, and the effects gathered up to the failure are enough
        // to bring the cache up to date.
        keepEffectChanges(engine, mix->tempo, reading.effects);
        // Passes on the failure caught here, even if keepEffectChanges met and swallowed one of
        // its own.
        throw;
    }

    // Everything that grows with the document is counted before any of it is
    // allocated; nothing below can fail but the budget.
    MixMemory memory;
    assignRouteBuffers(*mix, reading.key, memory);
    // Kept as the reference that changedLatencies later compares with.
    mix->slotLatencies = slotLatencies(*mix);
    // Planned while chain keys still hold track numbers, before completeMix turns them into buffer
    // numbers.
    draft->compensation = planCompensation(*mix);
    countCompensation(*mix, draft->compensation, memory);
    countEffects(engine, reading.effects, memory);
    // Stands outside the try block, so a mix over budget throws without updating the effect cache.
    memory.check();
    draft->effectRate = effectRate(engine);
    return draft;
}

bool hasNewEffects(const MixDraft& draft)
{
    // Tells a caller whether makeNewEffects is worth running; that step may be left out, as
    // readMix does.
    return std::any_of(draft.reading.effects.begin(), draft.reading.effects.end(),
                       [](const EffectElement& effect) { return effect.fresh; });
}

void makeNewEffects(MixDraft& draft)
{
    draft.madeAhead = makeFreshEffects(draft.reading.effects, draft.effectRate, draft.mix->tempo);
}

std::shared_ptr<EngineMix> completeMix(Engine& engine, MixDraft& draft)
{
    auto& mix = draft.mix;
    // Buffers may be made before or after the keys are mapped, as both use the indices set in the
    // draft.
    makeRouteBuffers(*mix);
    for (std::size_t j = 0; j < mix->tracks.size(); ++j)
        mapKeys(mix->tracks[j].chain, *mix, static_cast<std::int64_t>(j));
    mapKeys(mix->masterChain, *mix, static_cast<std::int64_t>(mix->tracks.size()));
    compensate(engine, *mix, draft.compensation);
    // Planned again: the cache may have changed since the draft (a mix
    // rebuilt meanwhile); what was made ahead is used where it still fits.
    planEffects(engine, draft.reading.effects);
    attachEffects(*mix, draft.reading.effects,
                  cacheEffects(engine, mix->tempo, draft.reading.effects, std::move(draft.madeAhead)));
    // Has to come last: before attachEffects the fx pointers are not set, so a shared effect would
    // go unnoticed, and before mapKeys an unheard key would still rule its track out.
    mix->independentTracks = independentTracks(*mix);
    return mix;
}

std::shared_ptr<EngineMix> readMix(Engine& engine, const juce::var& document, juce::StringArray& missing)
{
    // Both steps run back to back with nothing made ahead, so cacheEffects receives an empty list.
    const auto draft = draftMix(engine, document, missing);
    return completeMix(engine, *draft);
}
} // namespace vorn
