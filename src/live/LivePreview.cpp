/*
 * Plays a looping timeline of stereo input and MIDI through a chain of processors from the audio
 * device's callback. Before playback, start prepares the processors and reserves the buffers; each
 * callback then runs process, which takes up pending requests, fills one block, runs the chain in
 * place and copies the result out. The play position counts frames at the timeline's sample rate
 * and moves by a fractional step per device frame. Play and restart requests reach the audio
 * thread only through atomic flags, so the position and the next event's index need no lock once
 * callbacks run.
 */
#include "live/LivePreview.h"

#include "hosting/AudioThreadCalls.h"
#include "realtime/PluginCalls.h"
#include "realtime/Sanctioned.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorn
{
namespace
{
constexpr int midiChannels = 16;
// A MIDI buffer stores a 4-byte position and a 2-byte size before each message.
constexpr std::size_t bytesPerStoredEvent = 4 + 2 + 3;
// Beyond this the MIDI buffer grows on the audio thread instead.
constexpr std::size_t largestMidiReserve = 4u << 20;

// The most events whose samples lie within any `window` consecutive frames.
std::size_t densestWindow(const std::vector<MidiEvent>& events, std::int64_t window)
{
    // A sliding window over events sorted by sample. With samples 0, 5, 10, 12 and a window of 8,
    // the last three fit (12 - 5 = 7), so the answer is 3. The window must be at least 1, or the
    // inner loop would run past the last event.
    std::size_t densest = 0;
    for (std::size_t first = 0, last = 0; last < events.size(); ++last)
    {
        while (events[last].sample - events[first].sample >= window)
            ++first;
        densest = std::max(densest, last - first + 1);
    }
    return densest;
}
} // namespace

// Keeps plain pointers to the processors and the timeline, so both must outlive this object. The
// start frame is also where a restart returns to.
LivePreview::LivePreview(std::vector<juce::AudioProcessor*> chain, std::vector<float> samples, bool instrumentChain,
                         const RenderRequest& timeline, std::int64_t startFrame)
    : processors(std::move(chain)),
      instrument(instrumentChain),
      request(&timeline),
      input(std::move(samples)),
      restartPosition(static_cast<double>(startFrame)),
      position(static_cast<double>(startFrame))
{
    juce::AudioPlayHead::PositionInfo initial;
    initial.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    playHead.setPosition(initial);
}

void LivePreview::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    start(device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void LivePreview::start(double rate, int block)
{
    block = std::max(block, 1);
    deviceRate.store(rate);
    // Timeline frames per device frame: 44,100 Hz material on a 48,000 Hz device moves 0.91875
    // frames at a time. Must be set before reserveMidi, which uses it.
    step = request->sampleRate / rate;
    // Twice the announced block, so a moderately longer one still fits without allocating.
    capacity = 2 * block;
    buffer.setSize(2, capacity);
    reserveMidi(2 * block);

    for (auto* processor : processors)
    {
        processor->setRateAndBufferSizeDetails(rate, block);
        processor->prepareToPlay(rate, block);
    }
    // Clamps the position into the timeline and finds the next event to match it.
    seek(position);
}

// Enough room for the all-notes-off messages and the events of a block of
// `block` frames, so that adding them never allocates on the audio thread.
void LivePreview::reserveMidi(int block)
{
    // For 1,024 device frames at step 0.91875 this is 941 + 1 = 942 timeline frames. A 400-frame
    // loop then gives 3 + 1 = 4 passes, the extra one because a block can begin in mid-loop.
    const double sourceFrames = std::ceil(block * step) + 1.0;
    const auto frames = static_cast<double>(std::max<std::int64_t>(request->frames, 1));
    const auto passes = static_cast<std::size_t>(std::ceil(sourceFrames / frames)) + 1;
    const auto window = static_cast<std::int64_t>(std::min(sourceFrames, frames));
    // One set of note-offs per pass, plus two more because a restart and a stop can fall into the
    // same block.
    const std::size_t events = passes * densestWindow(request->midi, window) + midiChannels * (passes + 2);
    firstMidi.ensureSize(std::min(events * bytesPerStoredEvent, largestMidiReserve));
    otherMidi.ensureSize(64);
}

void LivePreview::audioDeviceStopped()
{
    for (auto* processor : processors)
        processor->releaseResources();
}

bool LivePreview::togglePlaying()
{
    bool current = playing.load();
    // A failed exchange reloads the current value, so two simultaneous toggles both take effect.
    // The new state is returned.
    while (!playing.compare_exchange_weak(current, !current))
    {
    }
    return !current;
}

// Only sets a flag; the audio thread does the seek at its next block. Several requests before then
// count as one.
void LivePreview::requestRestart()
{
    restartRequested.exchange(true);
}

void LivePreview::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int outputCount,
                                                   int frames, const juce::AudioIODeviceCallbackContext&) VORN_NONBLOCKING
{
    process(outputs, outputCount, frames);
}

// Sends controller 123 (all notes off) on all 16 channels. The messages go into the first
// processor's buffer, the only one that receives the timeline's MIDI.
void LivePreview::allNotesOff(int offset) VORN_NONBLOCKING
{
    for (int channel = 1; channel <= midiChannels; ++channel)
    {
        const juce::uint8 bytes[3] = {static_cast<juce::uint8>(0xB0 + channel - 1), 123, 0};
        rt::addMidiEvent(firstMidi, bytes, 3, offset);
    }
}

void LivePreview::seek(double target) VORN_NONBLOCKING
{
    // The last valid position is frames - 1, or 0 for an empty timeline.
    const auto last = static_cast<double>(std::max<std::int64_t>(request->frames - 1, 0));
    position = std::clamp(target, 0.0, last);
    // The events are sorted by sample: the first one at or after the position.
    const auto& midi = request->midi;
    // An event exactly at the position is still to come: with events at 100, 200 and 200, seeking
    // to 200 gives index 1.
    const auto first = std::partition_point(midi.begin(), midi.end(), [this](const MidiEvent& event) {
        return static_cast<double>(event.sample) < position;
    });
    nextEvent = static_cast<std::size_t>(first - midi.begin());
}

void LivePreview::process(float* const* outputs, int outputCount, int frames) VORN_NONBLOCKING
{
    if (frames > capacity)
    {
        // Sanctioned: the device gave a longer block than it announced, so the work buffer grows once.
        runSanctioned([&] { buffer.setSize(2, frames, false, false, true); });
        capacity = frames;
    }
    rt::setSizeWithinCapacity(buffer, 2, frames);
    // Starts from silence, which is what the chain receives while stopped and what an instrument
    // receives even while playing.
    rt::clear(buffer);
    rt::clear(firstMidi);

    // Reads and clears the flag in one step, so a request arriving just after it is kept for the
    // next block.
    if (restartRequested.exchange(false))
    {
        allNotesOff(0);
        seek(restartPosition);
    }

    const bool p = playing.load();
    if (p != wasPlaying)
    {
        // Starting looks up the next event again; stopping releases notes whose note-off would
        // otherwise not be reached.
        if (p)
            seek(position);
        else
            allNotesOff(0);
        wasPlaying = p;
    }

    // Taken before fillFrames advances the position, so the play head describes the block's first
    // frame.
    auto now = playingPosition(static_cast<std::int64_t>(position), request->sampleRate, request->tempo,
                               request->timeSig);
    now.setIsLooping(true);
    now.setIsPlaying(p);
    playHead.setPosition(now);

    if (p)
        fillFrames(frames);
    // Runs while stopped too, so that the note-offs arrive and reverbs or releases can fade out.
    runChain();
    writeOutputs(outputs, outputCount, frames);
}

void LivePreview::fillFrames(int frames) VORN_NONBLOCKING
{
    const std::int64_t length = request->frames;
    const auto& midi = request->midi;
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    for (int i = 0; i < frames; ++i)
    {
        if (!instrument)
        {
            // Linear interpolation between neighbouring frames: position 10.25 takes 0.75 of frame
            // 10 and 0.25 of frame 11. The last frame blends into frame 0, which keeps the loop
            // seam smooth.
            const auto c = static_cast<std::int64_t>(position);
            const std::int64_t n = c + 1 < length ? c + 1 : 0;
            const auto f = static_cast<float>(position - static_cast<double>(c));
            const float* here = input.data() + 2 * c;
            const float* next = input.data() + 2 * n;
            left[i] = here[0] * (1.0f - f) + next[0] * f;
            right[i] = here[1] * (1.0f - f) + next[1] * f;
        }

        // Sends the events that lie before the next position: at 10.5 with step 0.91875, one at 11
        // goes out now, as 11.41875 is past it. There is no lower bound, so events that a wrap
        // stepped over go out with the following frame.
        for (; nextEvent < midi.size() && position + step > static_cast<double>(midi[nextEvent].sample); ++nextEvent)
        {
            const auto& event = midi[nextEvent];
            const juce::uint8 bytes[3] = {static_cast<juce::uint8>(event.status), static_cast<juce::uint8>(event.data1),
                                          static_cast<juce::uint8>(event.data2)};
            rt::addMidiEvent(firstMidi, bytes, event.sentLength(), i);
        }

        position += step;
        // One wrap per loop pass; a loop shorter than one step wraps more than once.
        while (position >= static_cast<double>(length))
        {
            // Subtracting keeps the fraction, so the loop does not drift. Notes still held at the
            // loop's end are released here, as their note-offs may lie beyond it.
            position -= static_cast<double>(length);
            nextEvent = 0;
            allNotesOff(i);
        }
    }
}

void LivePreview::runChain() VORN_NONBLOCKING
{
    for (std::size_t member = 0; member < processors.size(); ++member)
    {
        if (member == 0)
        {
            callPlugin([&] { processors[0]->processBlock(buffer, firstMidi); });
            continue;
        }
        // Cleared for each processor, since the one before may have left events of its own in it.
        rt::clear(otherMidi);
        callPlugin([&] { processors[member]->processBlock(buffer, otherMidi); });
    }
}

void LivePreview::writeOutputs(float* const* outputs, int outputCount, int frames) VORN_NONBLOCKING
{
    const float* left = buffer.getReadPointer(0);
    const float* right = buffer.getReadPointer(1);
    if (outputCount == 1)
    {
        // Averaging the two sides keeps the mono sum in range: 0.8 and -0.4 give 0.2.
        if (outputs[0] != nullptr)
            for (int i = 0; i < frames; ++i)
                outputs[0][i] = (left[i] + right[i]) * 0.5f;
        return;
    }
    for (int channel = 0; channel < outputCount; ++channel)
    {
        if (outputs[channel] == nullptr)
            continue;
        // Channels past the second are zeroed, so they do not play whatever the device's buffer
        // held.
        if (channel < 2)
            std::copy(channel == 0 ? left : right, (channel == 0 ? left : right) + frames, outputs[channel]);
        else
            std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
    }
}
} // namespace vorn
