#include "engine/MidiReserve.h"

#include <algorithm>
#include <cmath>

namespace vorn
{
std::int64_t densestWindow(const std::vector<MidiEvent>& events, std::int64_t width)
{
    std::int64_t densest = 0;
    std::size_t end = 0;
    for (std::size_t begin = 0; begin < events.size(); ++begin)
    {
        end = std::max(end, begin);
        while (end < events.size() && events[end].sample - events[begin].sample < width)
            ++end;
        densest = std::max(densest, static_cast<std::int64_t>(end - begin));
    }
    return densest;
}

std::int64_t eventsPerBlock(const std::vector<MidiEvent>& events, int frames, double increment, double loopLength)
{
    if (events.empty() || frames < 1)
        return 0;
    // A frame plays the events in [position, position + increment); the
    // frames between two wraps cover one span of frames * increment.
    const double span = static_cast<double>(frames) * increment;
    const auto samplesOf = [](double width) {
        return static_cast<std::int64_t>(std::min(std::ceil(width), 1.0e15)) + 1;
    };
    // At most one wrap a frame, and one for each loop length the span covers.
    std::int64_t spans = static_cast<std::int64_t>(frames) + 1;
    if (loopLength <= 0.0)
        spans = 1;
    else if (span / loopLength < static_cast<double>(frames))
        spans = std::min<std::int64_t>(spans, 2 + static_cast<std::int64_t>(span / loopLength));
    const std::int64_t bySpans = spans * densestWindow(events, samplesOf(span));
    const std::int64_t byFrames = frames * densestWindow(events, samplesOf(increment));
    return std::min(bySpans, byFrames);
}
} // namespace vorn
