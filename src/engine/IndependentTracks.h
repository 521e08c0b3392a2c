#pragma once
// Which tracks of a mix can render at the same time as the others.
#include <cstdint>
#include <vector>

namespace vorn
{
struct EngineMix;

// The tracks, in document order, whose signal depends on nothing another
// track writes during a block and whose rendering writes nothing another
// track reads: no bus feeds them, they send nowhere, feed no key and listen
// to none, and no element of their chain (a built-in effect instance or a
// hosted slot) appears anywhere else in the mix. Only their sums into a bus
// or the master remain, which the renderer adds in document order.
std::vector<std::int32_t> independentTracks(const EngineMix& mix);
} // namespace vorn
