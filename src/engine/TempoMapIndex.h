#pragma once
// Finds the tempo and meter segments of a mix's tempo map in logarithmic
// time. The lists are kept in document order and unsorted; the index gives
// the same answers a walk over the whole list gives, for every block.
#include "realtime/Nonblocking.h"

#include <cstdint>
#include <vector>

namespace vorn
{
class TempoMapIndex
{
public:
    // `tempoStarts` and `meterStarts` in document order.
    void build(const std::vector<double>& tempoStarts, const std::vector<double>& meterStarts);

    // The last tempo segment in document order that starts at or before
    // `position`, or -1.
    int tempoAt(double position) const VORN_NONBLOCKING;

    // The meter segment before the first one in document order that starts
    // after `quarter`, or -1.
    int meterBefore(double quarter) const VORN_NONBLOCKING;

private:
    std::vector<double> sortedTempoStarts;
    std::vector<std::int32_t> latestTempo; // latest document index among the first k+1 sorted starts
    std::vector<double> meterReach;        // largest meter start up to each index
};
} // namespace vorn
