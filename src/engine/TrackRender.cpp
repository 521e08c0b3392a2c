// One track of one block: content, bus input, chain, key feed, sends and fader.
#include "engine/Engine.h"
#include "fx/VectorMath.h"
#include "hosting/AudioThreadCalls.h"
#include "hosting/MidiAppend.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorn
{
namespace
{
// A linear balance: at the centre both sides stay at full level, and panning only lowers the
// opposite side. A pan of 0.25 gives 0.75 on the left and 1.0 on the right.
double leftFactor(double pan) VORN_NONBLOCKING
{
    return pan > 0.0 ? 1.0 - pan : 1.0;
}

double rightFactor(double pan) VORN_NONBLOCKING
{
    return pan < 0.0 ? 1.0 + pan : 1.0;
}

// Fader gain and pan at a mix position, from the curves when present.
struct Fader
{
    const EngineTrack& track;

    double gainAt(double position) const VORN_NONBLOCKING
    {
        return track.gainCurve != nullptr ? track.gainCurve->interpolated(position) : track.gain;
    }

    double panAt(double position) const VORN_NONBLOCKING
    {
        const double p = track.panCurve != nullptr ? track.panCurve->interpolated(position) : track.pan;
        // Kept within -1 to 1 so that neither pan factor can turn negative, which would invert
        // that side.
        return std::clamp(p, -1.0, 1.0);
    }
};

// Gives null for an index outside the list, negative ones included, and for a buffer shorter than
// the block; callers then skip the route or fall back to the master. The list's entries themselves
// must not be null.
juce::AudioBuffer<float>* routeBuffer(const std::vector<std::shared_ptr<juce::AudioBuffer<float>>>& buffers,
                                      std::int32_t index, int n) VORN_NONBLOCKING
{
    if (index < 0 || static_cast<std::size_t>(index) >= buffers.size())
        return nullptr;
    auto* buffer = buffers[static_cast<std::size_t>(index)].get();
    return buffer->getNumSamples() >= n ? buffer : nullptr;
}

// Sends and outputs name a track, not a buffer, so the lookup goes through that track's busIndex;
// a target without a usable bus buffer gives null as well.
juce::AudioBuffer<float>* busOfTrack(const EngineMix& mix, std::int32_t trackIndex, int n) VORN_NONBLOCKING
{
    if (trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= mix.tracks.size())
        return nullptr;
    return routeBuffer(mix.busBuffers, mix.tracks[static_cast<std::size_t>(trackIndex)].busIndex, n);
}

void addMidi(juce::MidiBuffer& midi, int status, int data1, int data2, int offset) VORN_NONBLOCKING
{
    const juce::uint8 bytes[3] = { static_cast<juce::uint8>(status), static_cast<juce::uint8>(data1),
                                   static_cast<juce::uint8>(data2) };
    const MidiEvent event { 0, status, data1, data2 };
    // Every caller adds in time order within the block.
    appendMidi(midi, bytes, event.sentLength(), offset);
}

// destination += signal x gain, channel by channel, as the buffer's own
// addFrom does it (a cleared destination is copied into, which sets its
// flag for both channels), with the vectored sum once the destination holds
// samples.
void addToChannels(juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& signal, int n,
                   std::array<float, 2> gains) VORN_NONBLOCKING
{
    for (int channel = 0; channel < 2; ++channel)
    {
        const float gain = gains[static_cast<std::size_t>(channel)];
        if (destination.hasBeenCleared() || signal.hasBeenCleared() || gain == 0.0f)
            rt::addFrom(destination, channel, signal, channel, n, gain);
        else
            fx::addScaled(destination.getWritePointer(channel), signal.getReadPointer(channel), gain, n);
    }
}

// Clip gain with the linear fades at clip frame d.
double clipGain(const EngineClip& clip, double d) VORN_NONBLOCKING
{
    // Both factors apply where the fades overlap. With length 100 and fadeOut 10, frame 90 still
    // has factor 1 and frame 99 has 0.1; zero would fall on frame 100, outside the clip.
    double g = clip.gain;
    if (clip.fadeIn > 0 && d < static_cast<double>(clip.fadeIn))
        g *= d / static_cast<double>(clip.fadeIn);
    if (clip.fadeOut > 0 && d >= static_cast<double>(clip.length - clip.fadeOut))
        g *= (static_cast<double>(clip.length) - d) / static_cast<double>(clip.fadeOut);
    return g;
}

// Adds one clip frame: asset frames i0 and i1 mixed by frac, folded to stereo.
void addFrame(const EngineAsset& asset, std::int64_t i0, std::int64_t i1, double frac, double g, float& outL,
              float& outR) VORN_NONBLOCKING
{
    const auto value = [&](int c) VORN_NONBLOCKING {
        return asset.sample(c, i0) * (1.0 - frac) + asset.sample(c, i1) * frac;
    };
    double left = 0.0;
    double right = 0.0;
    if (asset.channels == 1)
    {
        left = right = value(0);
    }
    else if (asset.channels == 2)
    {
        left = value(0);
        right = value(1);
    }
    else
    {
        // Even channels average into the left side and odd ones into the right: three channels
        // give left (c0 + c2) / 2 and right c1. From two channels up neither divisor is zero.
        int evens = 0;
        int odds = 0;
        for (int c = 0; c < asset.channels; ++c)
        {
            if (c % 2 == 0)
            {
                left += value(c);
                ++evens;
            }
            else
            {
                right += value(c);
                ++odds;
            }
        }
        left /= evens;
        right /= odds;
    }
    // Added rather than assigned, so overlapping clips mix.
    outL += static_cast<float>(left * g);
    outR += static_cast<float>(right * g);
}

// Any positions: interpolates between source frames.
void playClip(const EngineClip& clip, const double* positions, int n, float* outL, float* outR) VORN_NONBLOCKING
{
    const auto& asset = *clip.asset;
    for (int k = 0; k < n; ++k)
    {
        const double d = positions[k] - static_cast<double>(clip.start);
        // The negated range test also skips a NaN position, before it could reach the integer cast
        // below.
        if (!(d >= 0.0 && d < static_cast<double>(clip.length)))
            continue;
        const double src = static_cast<double>(clip.offset) + d;
        // Both indices are held at the asset's last frame, so interpolation there mixes a sample
        // with itself instead of reading past the end. Source position 9.25 in an asset of 10
        // frames gives i0 = i1 = 9.
        const auto i0 = std::min(static_cast<std::int64_t>(src), asset.frames - 1);
        const auto i1 = std::min(i0 + 1, asset.frames - 1);
        addFrame(asset, i0, i1, src - static_cast<double>(i0), clipGain(clip, d), outL[k], outR[k]);
    }
}

// Positions p0, p0 + 1, ... on whole samples: every frame falls on a source
// frame, so interpolation reduces to a copy (the same values as playClip).
void playClipAligned(const EngineClip& clip, double p0, int n, float* outL, float* outR) VORN_NONBLOCKING
{
    const auto& asset = *clip.asset;
    // d0 is the clip frame at the block's first sample, negative while the clip has yet to begin.
    // With start 100, length 30, p0 90 and n 64, d0 is -10, from is 10 and to is 40.
    const auto d0 = static_cast<std::int64_t>(p0) - clip.start;
    const auto from = static_cast<int>(std::clamp<std::int64_t>(-d0, 0, n));
    const auto to = static_cast<int>(std::clamp<std::int64_t>(clip.length - d0, 0, n));
    // Frames between the fades use the plain clip gain.
    const auto plainFrom = static_cast<int>(std::clamp<std::int64_t>(clip.fadeIn - d0, from, to));
    // The lower bound plainFrom keeps the three ranges in order when the fades overlap. A 30-frame
    // clip starting with the block, with fades of 20 and 15, has plainFrom 20; the 15 computed
    // here is raised to 20, so the plain range is empty and clipGain covers every frame.
    const auto plainTo = static_cast<int>(std::clamp<std::int64_t>(clip.length - clip.fadeOut - d0, plainFrom, to));
    const auto fadeFrame = [&](int k) VORN_NONBLOCKING {
        const auto d = d0 + k;
        const auto i = clip.offset + d;
        addFrame(asset, i, std::min(i + 1, asset.frames - 1), 0.0, clipGain(clip, static_cast<double>(d)), outL[k],
                 outR[k]);
    };
    for (int k = from; k < plainFrom; ++k)
        fadeFrame(k);
    // Assets with more than two channels need the fold in addFrame and take the other branch. An
    // empty range stays out too, so channelFrom is not asked for a frame that is not played.
    if (asset.channels <= 2 && plainTo > plainFrom)
    {
        // A product of two floats is exact in double, so rounding it to float
        // gives the float product: the same values as addFrame's, in float
        // lanes that are twice as wide.
        const float g = clip.gain;
        const auto first = clip.offset + d0 + plainFrom;
        const float* left = asset.channelFrom(0, first);
        const float* right = asset.channels == 2 ? asset.channelFrom(1, first) : left;
        float* toLeft = outL + plainFrom;
        float* toRight = outR + plainFrom;
        for (int k = 0; k < plainTo - plainFrom; ++k)
        {
            toLeft[k] += left[k] * g;
            toRight[k] += right[k] * g;
        }
    }
    else
    {
        for (int k = plainFrom; k < plainTo; ++k)
            fadeFrame(k);
    }
    for (int k = std::max(plainFrom, plainTo); k < to; ++k)
        fadeFrame(k);
}

void playClips(const EngineTrack& track, const double* positions, int n, bool aligned, float* outL,
               float* outR) VORN_NONBLOCKING
{
    // Clip by clip: each frame still receives the clips in document order.
    for (const auto& clip : track.clips)
    {
        if (aligned)
            playClipAligned(clip, positions[0], n, outL, outR);
        else
            playClip(clip, positions, n, outL, outR);
    }
}

// Block frame k owns the positions from positions[k] up to, but not including, positions[k] +
// increment, so at a steady rate an event is sent once. With increment 2 and positions 10 and 12,
// an event at sample 11 goes out at offset 0. The binary search needs the events sorted by sample;
// it starts afresh at each frame, so a jump back inside the block needs no special case.
void generateMidi(const EngineTrack& track, const double* positions, int n, double increment,
                  juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    const auto& events = track.midi;
    for (int k = 0; k < n; ++k)
    {
        const double from = positions[k];
        auto it = std::lower_bound(events.begin(), events.end(), from, [](const MidiEvent& e, double p) {
            return static_cast<double>(e.sample) < p;
        });
        for (; it != events.end() && static_cast<double>(it->sample) < from + increment; ++it)
            addMidi(midi, it->status, it->data1, it->data2, k);
    }
}

// Whether a track's content is used: it is heard, or it feeds sends or a key
// buffer. A muted track that only triggers a side-chain still plays.
bool feedsAnything(const EngineTrack& t) VORN_NONBLOCKING
{
    return t.audible || !t.sends.empty() || t.keyIndex >= 0;
}
} // namespace

// Adds controller messages at offset 0, ahead of the block's own notes: first those that silence
// the instrument, then those that set the state expected at the new position. It has to run before
// generateMidi, since events are appended in time order.
void Engine::addInstrumentHousekeeping(const EngineTrack& t, bool playing, bool looped,
                                        juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    const bool used = feedsAnything(t);
    // Controller 123 is all notes off. A track that feeds nothing gets it in every block, not only
    // when it stops being used.
    if (audio.reset || looped || !used)
    {
        for (int channel = 0; channel < 16; ++channel)
        {
            addMidi(midi, 0xB0 | channel, 123, 0, 0);
            // Releases the sustain pedal (64), which can hold notes beyond all notes off, then
            // cuts what still sounds (120). The flag takes effect only together with one of the
            // conditions above.
            if (audio.panic)
            {
                addMidi(midi, 0xB0 | channel, 64, 0, 0);
                addMidi(midi, 0xB0 | channel, 120, 0, 0);
            }
        }
    }
    if (used && playing && (audio.reset || looped) && !t.midi.empty())
    {
        addMidi(midi, 0xB0, 121, 0, 0);
        addMidi(midi, 0xE0, 0, 64, 0); // pitch wheel centre, 8192
        // Chase: the last controller values and pitch bend before the start,
        // sent by controller number (0 to 127, as read), the pitch bend last.
        std::array<const MidiEvent*, 129> last {};
        for (const auto& event : t.midi)
        {
            // An event exactly at the start is left to generateMidi, which sends it at offset 0;
            // chasing it too would send it twice. Stopping at the first later event relies on the
            // sort order.
            if (static_cast<double>(event.sample) >= positions[0])
                break;
            if (event.status >= 0xB0 && event.status <= 0xBF)
                last[static_cast<std::size_t>(event.data1)] = &event;
            else if (event.status >= 0xE0 && event.status <= 0xEF)
                last[128] = &event;
        }
        for (const MidiEvent* event : last)
            if (event != nullptr)
                addMidi(midi, event->status, event->data1, event->data2, 0);
    }
}

// Renders and sums in one go. It works in the engine's own track buffer and in lane 0, so only one
// thread may be in it at a time.
void Engine::renderTrack(const EngineMix& mix, const EngineTrack& t, int n, double increment, bool playing,
                         bool looped) VORN_NONBLOCKING
{
    if (renderSignal(mix, t, n, increment, playing, looped, track, blockLanes[0]))
        sumSignal(mix, t, n, track);
}

// The result tells whether the signal still has to be summed into a destination. The steps before
// and after the chain are methods of their own so that renderBatchTask can run several tracks'
// chains together between them.
bool Engine::renderSignal(const EngineMix& mix, const EngineTrack& t, int n, double increment, bool playing,
                          bool looped, juce::AudioBuffer<float>& signal, TrackLane& lane) VORN_NONBLOCKING
{
    if (!beginSignal(mix, t, n, increment, playing, looped, signal, lane))
        return false;
    runChain(t.chain, signal, n, &lane.midi, lane.empty, mix);
    return endSignal(mix, t, n, signal);
}

// Fills signal and lane.midi with what enters the chain. False means the track is inaudible and
// has no chain, key or sends, so nothing is left to do. A muted track with a chain goes on, and
// its chain still runs, if only on silence.
bool Engine::beginSignal(const EngineMix& mix, const EngineTrack& t, int n, double increment, bool playing,
                         bool looped, juce::AudioBuffer<float>& signal, TrackLane& lane) VORN_NONBLOCKING
{
    const bool hasChain = !t.chain.empty();
    const bool hasSends = !t.sends.empty();
    if (!t.audible && !hasChain && t.keyIndex < 0 && !hasSends)
        return false;

    const double* at = positions.data();
    auto* busInput = routeBuffer(mix.busBuffers, t.busIndex, n);
    // Both buffers are reused from track to track, so what the previous one left has to go before
    // anything is added.
    rt::setSizeWithinCapacity(signal, 2, n);
    rt::clear(signal);
    rt::clear(lane.midi);
    const bool instrument = hasChain && t.chain.front().slot != nullptr && t.chain.front().slot->isInstrument;

    if (instrument)
        addInstrumentHousekeeping(t, playing, looped, lane.midi);
    if (playing && feedsAnything(t))
    {
        if (instrument)
        {
            if (!t.midi.empty() && n >= 1)
                generateMidi(t, at, n, increment, lane.midi);
        }
        else if (!t.clips.empty())
        {
            // playClipAligned looks at positions[0] alone and counts up from it, so the positions
            // must rise by exactly 1 from a whole sample; a loop jump inside the block would break
            // that.
            const bool aligned = increment == 1.0 && !looped && at[0] == std::floor(at[0]);
            playClips(t, at, n, aligned, signal.getWritePointer(0), signal.getWritePointer(1));
        }
    }
    // The bus input joins the clips ahead of the chain. Whatever feeds this bus must already have
    // been summed, or this block would miss it. An instrument track takes neither clips nor bus
    // input.
    if (!instrument && busInput != nullptr && !busInput->hasBeenCleared())
    {
        rt::addFrom(signal, 0, *busInput, 0, n);
        rt::addFrom(signal, 1, *busInput, 1, n);
    }

    return true;
}

bool Engine::endSignal(const EngineMix& mix, const EngineTrack& t, int n,
                       juce::AudioBuffer<float>& signal) VORN_NONBLOCKING
{
    const double* at = positions.data();
    // The key buffer is overwritten, not added to, with the signal after the chain and before the
    // fader.
    if (auto* key = routeBuffer(mix.keyBuffers, t.keyIndex, n); key != nullptr && n > 0)
    {
        rt::copyFrom(*key, 0, signal, 0, n);
        rt::copyFrom(*key, 1, signal, 1, n);
    }

    const Fader fader { t };
    for (const auto& s : t.sends)
    {
        auto* bus = busOfTrack(mix, s.to, n);
        if (bus == nullptr)
            continue;
        const float* srcL = signal.getReadPointer(0);
        const float* srcR = signal.getReadPointer(1);
        if (s.delay != nullptr)
        {
            // The delay works in place, so it gets a copy: signal must stay intact for the next
            // send and for the track's own output.
            rt::copyFrom(send, 0, signal, 0, n);
            rt::copyFrom(send, 1, signal, 1, n);
            s.delay->process(send.getWritePointer(0), send.getWritePointer(1), n);
            srcL = send.getReadPointer(0);
            srcR = send.getReadPointer(1);
        }
        float* busL = bus->getWritePointer(0);
        float* busR = bus->getWritePointer(1);
        // A pre-fader send applies only its own level and ignores the track's gain, pan and
        // curves.
        if (s.pre)
        {
            rt::addWithMultiply(busL, srcL, s.level, n);
            rt::addWithMultiply(busR, srcR, s.level, n);
            continue;
        }
        for (int k = 0; k < n; ++k)
        {
            const double g = fader.gainAt(at[k]);
            const double p = fader.panAt(at[k]);
            // With gain 0.5, pan 0.5 and level 0.8, a sample of 1 adds 0.2 to the left and 0.4 to
            // the right.
            busL[k] += static_cast<float>(srcL[k] * g * leftFactor(p) * s.level);
            busR[k] += static_cast<float>(srcR[k] * g * rightFactor(p) * s.level);
        }
    }

    if (!t.audible)
        return false;
    // Runs after the key copy and the sends, which therefore carry the signal without this delay.
    // A muted track has returned by now, so its delay does not advance.
    if (t.delay != nullptr)
        t.delay->process(signal.getWritePointer(0), signal.getWritePointer(1), n);
    return true;
}

// A fixed gain can be taken out of the peak, so the unscaled signal is measured once and the
// result multiplied; abs covers negative gains. This holds only for a track without curves, as
// both callers check first.
std::array<float, 2> Engine::faderPeaks(const EngineTrack& t, int n,
                                        const juce::AudioBuffer<float>& signal) VORN_NONBLOCKING
{
    if (signal.hasBeenCleared())
        return { 0.0f, 0.0f };
    return { std::abs(t.leftGain) * fx::peakMagnitude(signal.getReadPointer(0), n),
             std::abs(t.rightGain) * fx::peakMagnitude(signal.getReadPointer(1), n) };
}

// The signal is only read here. Peaks may carry what renderBatchTask has already measured, and
// null means measure now; a track with a curve ignores them, because its gain changes within the
// block.
void Engine::sumSignal(const EngineMix& mix, const EngineTrack& t, int n, const juce::AudioBuffer<float>& signal,
                       const std::array<float, 2>* peaks) VORN_NONBLOCKING
{
    const double* at = positions.data();
    const Fader fader { t };
    auto* destination = busOfTrack(mix, t.output, n);
    if (destination == nullptr)
        destination = &master;

    float meterL = 0.0f;
    float meterR = 0.0f;
    if (t.gainCurve == nullptr && t.panCurve == nullptr)
    {
        addToChannels(*destination, signal, n, { t.leftGain, t.rightGain });
        const auto measured = peaks != nullptr ? *peaks : faderPeaks(t, n, signal);
        meterL = measured[0];
        meterR = measured[1];
    }
    else
    {
        const float* srcL = signal.getReadPointer(0);
        const float* srcR = signal.getReadPointer(1);
        float* outL = destination->getWritePointer(0);
        float* outR = destination->getWritePointer(1);
        for (int k = 0; k < n; ++k)
        {
            const double g = fader.gainAt(at[k]);
            const double p = fader.panAt(at[k]);
            const auto left = static_cast<float>(srcL[k] * g * leftFactor(p));
            const auto right = static_cast<float>(srcR[k] * g * rightFactor(p));
            outL[k] += left;
            outR[k] += right;
            meterL = std::max(meterL, std::abs(left));
            meterR = std::max(meterR, std::abs(right));
        }
    }

    // The index comes from the address, so t must be an element of mix.tracks itself, not a copy.
    const auto index = static_cast<std::int32_t>(&t - mix.tracks.data());
    // The scope gets the signal after the chain but before the fader.
    if (scopeSource.load() == index)
        writeScope(signal.getReadPointer(0), signal.getReadPointer(1), n);

    // The meter is only raised here, so a quieter block does not overwrite a louder peak.
    auto& meter = *t.meter;
    if (meterL > meter[0].load())
        meter[0].exchange(meterL);
    if (meterR > meter[1].load())
        meter[1].exchange(meterR);
}
} // namespace vorn
