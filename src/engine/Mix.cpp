#include "engine/Mix.h"

#include "app/Fields.h"
#include "engine/Compensate.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorn
{
namespace
{
std::shared_ptr<juce::AudioBuffer<float>> newRouteBuffer()
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(2, routeBufferFrames);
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
        const auto found = engine.assets.find(static_cast<std::int32_t>(static_cast<std::uint32_t>(id)));
        if (found == engine.assets.end())
        {
            missing.add("asset");
            continue;
        }
        EngineClip clip;
        clip.asset = found->second;
        const auto frames = clip.asset->frames;
        clip.start = integer(element, "start", 0, 8192000000);
        clip.offset = integer(element, "offset", 0, frames - 1);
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
    require(std::abs(x) < 9.2e18, "Invalid MIDI event");
    return static_cast<std::int64_t>(x);
}

void readMidi(const juce::var& value, EngineTrack& track)
{
    const auto& events = arrayOrNone(value);
    require(events.size() <= 2000000, "Too many MIDI events");
    track.midi.reserve(static_cast<std::size_t>(events.size()));
    for (const auto& element : events)
    {
        const auto* values = element.getArray();
        require(values != nullptr && values->size() == 4, "Invalid MIDI event");
        MidiEvent event;
        event.sample = midiValue((*values)[0]);
        event.status = static_cast<int>(midiValue((*values)[1]) & 0xFF);
        event.data1 = static_cast<int>(midiValue((*values)[2]) & 0x7F);
        event.data2 = static_cast<int>(midiValue((*values)[3]) & 0x7F);
        require(event.status >= 0x80 && event.status <= 0xEF && event.sample >= 0, "Invalid MIDI event");
        track.midi.push_back(event);
    }
    sortBySample(track.midi);
}

EngineTrack readTrack(const juce::var& element, Engine& engine, EngineMix& mix, juce::StringArray& missing)
{
    EngineTrack track;
    readClips(element.getProperty("clips", {}), engine, missing, track);
    readFader(element, track);
    track.audible = static_cast<bool>(field(element, "audible"));
    if (has(element, "id"))
        track.id = integer(element, "id", 0, 1125899906842624);
    readChain(element.getProperty("chain", {}), engine, mix, missing, track.chain);
    if (static_cast<bool>(element.getProperty("key", false)))
    {
        track.keyIndex = static_cast<std::int32_t>(mix.keyBuffers.size());
        mix.keyBuffers.push_back(newRouteBuffer());
    }
    if (static_cast<bool>(element.getProperty("bus", false)))
    {
        track.busIndex = static_cast<std::int32_t>(mix.busBuffers.size());
        mix.busBuffers.push_back(newRouteBuffer());
    }
    if (has(element, "output"))
        track.output = static_cast<std::int32_t>(integer(element, "output", -1, 1000000));
    readSends(element.getProperty("sends", {}), track);
    readMidi(element.getProperty("midi", {}), track);
    return track;
}

// Outputs and sends may only reach later bus tracks, so routing never loops.
void validateRouting(EngineMix& mix)
{
    const auto count = static_cast<std::int32_t>(mix.tracks.size());
    const auto isLaterBus = [&](std::int32_t from, std::int32_t to) {
        return to > from && to < count && mix.tracks[static_cast<std::size_t>(to)].busIndex >= 0;
    };
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto& track = mix.tracks[static_cast<std::size_t>(i)];
        if (!isLaterBus(i, track.output))
            track.output = -1;
        auto& sends = track.sends;
        sends.erase(std::remove_if(sends.begin(), sends.end(),
                                   [&](const EngineTrack::Send& send) { return !isLaterBus(i, send.to); }),
                    sends.end());
    }
}

// Maps the key members of built-in chain items to key buffer indices; only
// tracks before `limit` can feed a key.
void mapKeys(Chain& chain, const EngineMix& mix, std::int64_t limit)
{
    for (auto& item : chain)
    {
        if (item.fx == nullptr)
            continue;
        item.key = item.key < 0 || item.key >= limit ? -1 : mix.tracks[static_cast<std::size_t>(item.key)].keyIndex;
    }
}

void readMaster(const juce::var& document, Engine& engine, EngineMix& mix, juce::StringArray& missing)
{
    if (!has(document, "master"))
        return;
    const auto master = document.getProperty("master", {});
    readChain(master.getProperty("chain", {}), engine, mix, missing, mix.masterChain);
    const auto automation = master.getProperty("automation", {});
    if (has(automation, "gain"))
        mix.masterGain = curve(automation.getProperty("gain", {}), 0, 16);
}

void readTempoMap(const juce::var& document, EngineMix& mix)
{
    if (!has(document, "tempoMap"))
        return;
    const auto map = document.getProperty("tempoMap", {});
    for (const auto& element : arrayOrNone(map.getProperty("tempos", {})))
    {
        const auto* values = element.getArray();
        if (values == nullptr || values->size() != 3)
            continue;
        EngineMix::TempoSegment segment;
        segment.start = numberElement((*values)[0], "tempos");
        const auto& bpm = (*values)[1];
        const bool numeric = bpm.isInt() || bpm.isInt64() || bpm.isDouble();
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
    mix.tempoIndex.build(tempoStarts, meterStarts);
}
} // namespace

std::shared_ptr<EngineMix> readMix(Engine& engine, const juce::var& document, juce::StringArray& missing)
{
    auto mix = std::make_shared<EngineMix>();
    mix->sampleRate = number(document, "sampleRate", 8000, 384000);
    mix->tempo = number(document, "tempo", 1, 1000);
    const auto timeSig = field(document, "timeSig");
    mix->timeSigNum = static_cast<std::int32_t>(integer(timeSig, "num", 1, 64));
    mix->timeSigDen = static_cast<std::int32_t>(integer(timeSig, "den", 1, 64));
    mix->length = integer(document, "length", 0, 8192000000);

    const auto tracks = field(document, "tracks");
    require(tracks.isArray() && tracks.getArray()->size() <= 100000, "Invalid tracks");
    for (const auto& element : *tracks.getArray())
        mix->tracks.push_back(readTrack(element, engine, *mix, missing));

    validateRouting(*mix);
    readMaster(document, engine, *mix, missing);
    mapKeys(mix->masterChain, *mix, static_cast<std::int64_t>(mix->tracks.size()));
    compensate(engine, *mix);
    readTempoMap(document, *mix);
    for (std::size_t j = 0; j < mix->tracks.size(); ++j)
        mapKeys(mix->tracks[j].chain, *mix, static_cast<std::int64_t>(j));
    return mix;
}
} // namespace vorn
