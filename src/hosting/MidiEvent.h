#pragma once
// One channel voice MIDI message at a timeline frame.
#include "realtime/Nonblocking.h"

#include <cstdint>
#include <vector>

namespace vorn
{
struct MidiEvent
{
    std::int64_t sample = 0; // timeline frame
    std::int32_t status = 0; // 0x80 to 0xEF
    std::int32_t data1 = 0;
    std::int32_t data2 = 0;  // not sent for program change and channel pressure

    // Bytes on the wire: 2 for 0xC0 to 0xDF, else 3.
    int sentLength() const VORN_NONBLOCKING { return status >= 0xC0 && status <= 0xDF ? 2 : 3; }
};

// Orders events by frame; events at one frame keep their given order.
void sortBySample(std::vector<MidiEvent>& events);
} // namespace vorn
