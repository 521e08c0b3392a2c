/*
 * Turns the JSON of a request into the fields of a `RenderRequest`, throwing at the first value
 * that fails its check. The constructor reads paths, then length and rate, because the later steps
 * depend on them: the tail is converted with the rate, and MIDI positions are bounded by the
 * length. MIDI from the array and from a file ends up in one list sorted by frame. Automation
 * lanes given by "id" or "name" leave here with a key instead of a resolved index.
 */
#include "hosting/RenderRequest.h"

#include "app/Fields.h"
#include "hosting/MidiFileEvents.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int maxLanes = 4096;
constexpr int maxLaneValues = 4'194'304;

// The whole frames that cover `seconds`: a product within floating-point
// error of a whole number is that number (0.07 s at 48 kHz is 3360 frames,
// though the product is 3360.0000000000005).
std::int64_t framesCovering(double seconds, double rate)
{
    const double exact = seconds * rate;
    const double nearest = std::round(exact);
    // The tolerance is relative, with a floor of 1e-9 frames: at 3,840,000 frames (10 s at 384
    // kHz) it is 0.00384 of a frame.
    if (std::abs(exact - nearest) <= 1e-9 * std::max(1.0, nearest))
        return static_cast<std::int64_t>(nearest);
    // A real fraction rounds up so the tail is never cut short: 0.0001 s at 48 kHz is 4.8 frames
    // and gives 5.
    return static_cast<std::int64_t>(std::ceil(exact));
}

TimeSignature readTimeSignature(const juce::var& request)
{
    const auto signature = field(request, "timeSig");
    TimeSignature result;
    result.numerator = static_cast<std::int32_t>(integer(signature, "num", 1, 64));
    result.denominator = static_cast<std::int32_t>(integer(signature, "den", 1, 64));
    require(juce::isPowerOfTwo(result.denominator), "timeSig.den must be a power of two");
    return result;
}

// The events of the MIDI file "midiPath" added to those of "midi"; events at
// one frame keep the array's before the file's.
void addMidiFile(const juce::var& request, double sampleRate, std::int64_t frames, std::vector<MidiEvent>& events)
{
    const auto file = path(text(request, "midiPath"));
    // The limit passed is the room left beside the array's events. `readMidi` has capped those at
    // `maxMidiEvents`, so the unsigned subtraction cannot wrap.
    auto fromFile = readMidiFile(file, sampleRate, frames, maxMidiEvents - events.size());
    events.insert(events.end(), fromFile.begin(), fromFile.end());
    sortBySample(events);
}

std::vector<MidiEvent> readMidi(const juce::var& list, std::int64_t frames)
{
    // Checked before the reserve and before `getArray()`, which returns null for anything but an
    // array.
    require(list.isArray() && static_cast<std::size_t>(list.size()) <= maxMidiEvents, "Invalid/oversized MIDI array");
    std::vector<MidiEvent> events;
    events.reserve(static_cast<size_t>(list.size()));
    for (const auto& entry : *list.getArray())
    {
        MidiEvent event;
        // Events must start inside the timeline proper, not in the tail. With `frames` 0 the upper
        // bound is -1, so only an empty list fits.
        event.sample = integer(entry, "sample", 0, frames - 1);
        // 128 to 239 covers the channel messages, note-off to pitch bend on all 16 channels;
        // system messages start at 240.
        const double status = number(entry, "status", 128, 239);
        require(status == std::floor(status), "Expected integer: status");
        event.status = static_cast<std::int32_t>(status);
        event.data1 = static_cast<std::int32_t>(integer(entry, "data1", 0, 127));
        event.data2 = static_cast<std::int32_t>(integer(entry, "data2", 0, 127));
        events.push_back(event);
    }
    sortBySample(events);
    return events;
}

// "id" or "name" takes precedence: when either is present, "index" is not read.
AutomationLane readLane(const juce::var& entry)
{
    const auto* object = entry.getDynamicObject();
    // An entry that is not an object yields a void `var`, which then fails the array check below
    // instead of dereferencing null.
    const auto values = object != nullptr ? object->getProperty("values") : juce::var();
    require(values.isArray() && values.size() >= 1 && values.size() <= maxLaneValues, "Invalid automation values");

    AutomationLane lane;
    lane.values.reserve(static_cast<size_t>(values.size()));
    for (const auto& element : *values.getArray())
    {
        const double value = numberElement(element, "values");
        require(std::isfinite(value) && value >= 0.0 && value <= 1.0, "Invalid automation value");
        lane.values.push_back(static_cast<float>(value));
    }
    // The values are checked before the index.
    if (has(entry, "id") || has(entry, "name"))
        lane.key = readParameterKey(entry);
    else
        lane.index = static_cast<std::int32_t>(integer(entry, "index", 0, 1'000'000));
    return lane;
}
} // namespace

RenderRequest::RenderRequest(const juce::var& request, bool requireOutput)
{
    inputPath = path(text(request, "inputPath"));
    if (requireOutput)
    {
        outputPath = path(text(request, "outputPath"));
        require(!sameFile(inputPath, outputPath), "inputPath and outputPath must differ");
        if (has(request, "statePath"))
            require(!sameFile(path(text(request, "statePath")), outputPath), "outputPath must not overwrite statePath");
    }
    frames = integer(request, "frames", 0, maxRenderFrames);
    sampleRate = number(request, "sampleRate", 8000, 384000);
    tempo = number(request, "tempo", 1, 1000);
    timeSig = readTimeSignature(request);
    if (has(request, "tailSeconds"))
        tailFrames = framesCovering(number(request, "tailSeconds", 0, 10), sampleRate);
    // Both terms are already bounded, so the sum cannot overflow. 127,000,000 frames plus 10 s at
    // 192 kHz makes 128,920,000 and is refused.
    require(frames + tailFrames <= maxRenderFrames, "Output exceeds 128 million frames");

    if (has(request, "midi"))
        midi = readMidi(field(request, "midi"), frames);

    if (has(request, "automation"))
    {
        const auto lanes = field(request, "automation");
        require(lanes.isArray() && lanes.size() <= maxLanes, "Invalid automation");
        for (const auto& entry : *lanes.getArray())
            automation.push_back(readLane(entry));
    }

    // "render" only: the preview takes no MIDI file and reads its input raw.
    if (requireOutput)
    {
        // Must follow the "midi" array, whose assignment would otherwise replace the file's
        // events.
        if (has(request, "midiPath"))
            addMidiFile(request, sampleRate, frames, midi);
        const auto roles = {"input", "key", "output"};
        inputFormat = requestFormat(request, "input", roles);
        outputFormat = requestFormat(request, "output", roles);
        if (has(request, "keyPath"))
        {
            keyPath = path(text(request, "keyPath"));
            // Only the output is compared, so the key may be the same file as the input.
            require(!sameFile(keyPath, outputPath), "keyPath and outputPath must differ");
            keyFormat = requestFormat(request, "key", roles);
        }
    }
}
} // namespace vorn
