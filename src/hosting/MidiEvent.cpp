/*
 * Sorts by frame alone; a note-off given before a note-on at the same frame stays first.
 */
#include "hosting/MidiEvent.h"

#include <algorithm>

namespace vorn
{
void sortBySample(std::vector<MidiEvent>& events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.sample < b.sample; });
}
} // namespace vorn
