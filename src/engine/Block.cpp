// The block procedure shared by the device callback and the offline render.
#include "engine/Engine.h"
#include "fx/VectorMath.h"
#include "hosting/AudioThreadCalls.h"
#include "realtime/AudioLocks.h"

#include <algorithm>
#include <cmath>

namespace vorn
{
void Engine::applyTransport() VORN_NONBLOCKING
{
    if (!tryLockFromAudio(transportLock))
        return; // the session is writing; the request waits for a later block
    if (pendingTransport.dirty)
    {
        pendingTransport.dirty = false;
        // True for a start, a stop and a new request while playing. A stop keeps the position
        // where it is; a start moves it.
        if (audio.playing || pendingTransport.playing)
        {
            audio.reset = true;
            if (pendingTransport.playing)
                audio.position = std::max(pendingTransport.start, 0.0);
        }
        audio.playing = pendingTransport.playing;
        // A rate of zero or below would freeze or reverse the positions, so 1 is used instead.
        audio.rate = pendingTransport.rate > 0.0 ? pendingTransport.rate : 1.0;
        audio.loop = pendingTransport.loop;
        audio.loopStart = pendingTransport.loopStart;
        audio.loopEnd = pendingTransport.loopEnd;
        ended.exchange(false);
        audio.transportId = pendingTransport.id;
    }
    unlockFromAudio(transportLock);
}

void Engine::preparePositions(const EngineMix& mix, int n, double& increment, bool& looped) VORN_NONBLOCKING
{
    const double sr = mix.sampleRate;
    const double position = audio.position;
    // Mix frames per output frame: a 48000 Hz mix on a 96000 Hz device at rate 1 advances 0.5 a
    // frame.
    increment = deviceSampleRate > 0.0 ? audio.rate * sr / deviceSampleRate : audio.rate;

    double bpm = mix.tempo;
    // Quarter notes since the start: at 120 bpm and 48000 Hz, frame 48000 is quarter 2. Inside a
    // tempo segment the count goes on from the segment's own startQuarter.
    double q = position * bpm / (60.0 * sr);
    if (const int t = mix.tempoIndex.tempoAt(position); t >= 0)
    {
        const auto& segment = mix.tempos[static_cast<std::size_t>(t)];
        bpm = segment.bpm;
        q = (position - segment.start) * bpm / (60.0 * sr) + segment.startQuarter;
    }

    int num = mix.timeSigNum;
    int den = mix.timeSigDen;
    double barOrigin = 0.0;
    // The small addend puts a position that rounding left just short of a meter change on the far
    // side of it; the bar count below does the same.
    if (const int m = mix.tempoIndex.meterBefore(q + 0.000000001); m >= 0)
    {
        const auto& segment = mix.meters[static_cast<std::size_t>(m)];
        num = segment.num;
        den = segment.den;
        barOrigin = segment.start;
    }
    // In quarters: 6/8 gives 3, so with the origin at 0, quarter 7 lies in the bar that began at
    // 6.
    const double barLength = num * 4.0 / den;
    const double bars = std::floor((q - barOrigin) / barLength + 0.000000001);

    // The play head describes the block's first frame; a loop jump inside the block shows in
    // positions and looped instead.
    info.setTimeInSamples(static_cast<std::int64_t>(position));
    info.setTimeInSeconds(position / sr);
    info.setBpm(bpm);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { num, den });
    info.setPpqPosition(q);
    info.setPpqPositionOfLastBarStart(barOrigin + bars * barLength);
    info.setIsPlaying(audio.playing);
    info.setIsLooping(audio.loop);
    info.setIsRecording(false);
    playHead.setPosition(info);

    looped = false;
    double local = position;
    if (audio.playing)
    {
        for (int k = 0; k < n; ++k)
        {
            if (audio.loop && local >= audio.loopEnd && audio.loopEnd > audio.loopStart)
            {
                // The overshoot is carried over so that the loop keeps its timing: with a loop
                // from 100 to 200, 200.5 becomes 100.5.
                local = audio.loopStart + (local - audio.loopEnd);
                looped = true;
            }
            positions[static_cast<std::size_t>(k)] = local;
            local += increment;
        }
    }
    else
    {
        std::fill(positions.begin(), positions.begin() + n, position);
    }
    // Where the next block starts. renderBlock copies it to audio.position after renderTracks and
    // renderMaster have run, and just while playing.
    blockPosition = local;
}

void Engine::writeScope(const float* left, const float* right, int n) VORN_NONBLOCKING
{
    const auto start = scopeCounter.load(std::memory_order_relaxed);
    for (int k = 0; k < n; ++k)
        scopeRing[(start + static_cast<std::uint32_t>(k)) % scopeSize].store((left[k] + right[k]) * 0.5f,
                                                                              std::memory_order_relaxed);
    // Advanced after the samples are stored; spectrum counts from it to find the oldest one.
    scopeCounter.store(start + static_cast<std::uint32_t>(n), std::memory_order_relaxed);
}

void Engine::renderBlock(int n) VORN_NONBLOCKING
{
    applyTransport();
    // The exchange consumes the request, so one panic reaches one block.
    const bool panic = panicRequest.exchange(false);
    if (panic)
        audio.reset = true;
    audio.panic = panic;

    // The snapshot is borrowed for this block: the main thread keeps it
    // alive until this block has ended, so nothing is freed here.
    const SnapshotUse use(*this);
    const EngineMix* const mix = use.mix;
    blockLanes = use.lanes->lanes.data();

    // Grows only for a block longer than any before: allowed on the audio
    // thread, since it happens once for each new longest block.
    if (n > bufferFrames)
        runSanctioned([&] { growBuffers(n); });
    rt::setSizeWithinCapacity(master, 2, n);
    rt::setSizeWithinCapacity(track, 2, n);
    rt::clear(master);

    // Without a mix, master stays cleared and the transport does not advance.
    if (mix != nullptr)
    {
        double increment = 1.0;
        bool looped = false;
        preparePositions(*mix, n, increment, looped);

        for (const auto& bus : mix->busBuffers)
            if (bus->getNumSamples() >= n && !bus->hasBeenCleared())
                rt::clear(*bus, 0, n);

        renderTracks(*mix, n, increment, looped);

        renderMaster(*mix, n);
        if (scopeSource.load() == -1)
            writeScope(master.getReadPointer(0), master.getReadPointer(1), n);

        if (audio.playing)
        {
            audio.position = blockPosition;
            if (!audio.loop && audio.position >= static_cast<double>(mix->length))
            {
                audio.playing = false;
                ended.exchange(true);
            }
        }
    }

    // Cleared even when there was no mix, so a reset lasts one block.
    audio.reset = false;
    const float gain = outputGain.load();
    for (int channel = 0; channel < 2; ++channel)
    {
        // The gain scales the measured peak here, not the samples in master. A cleared buffer
        // needs no scan.
        const float peak = master.hasBeenCleared() ? 0.0f : fx::peakMagnitude(master.getReadPointer(channel), n) * gain;
        if (peak > masterPeaks[static_cast<std::size_t>(channel)].load())
            masterPeaks[static_cast<std::size_t>(channel)].exchange(peak);
    }
}

// Kept apart from renderBlock, which renderBounce calls without publishing anything.
void Engine::publishBlock() VORN_NONBLOCKING
{
    publishedPosition.exchange(audio.position);
    publishedPlaying.exchange(audio.playing);
    // Last: a reader that sees a request's id sees the position and playing
    // state of the block that applied it, or of a later one.
    publishedTransportId.exchange(audio.transportId);
}
} // namespace vorn
