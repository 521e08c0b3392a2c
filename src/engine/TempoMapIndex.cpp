/*
 * Turns two unsorted lists of start positions into arrays a binary search can answer from: tempo
 * starts sorted beside a running maximum of their document indices, and meter starts replaced by
 * their running maximum, which never falls.
 */
#include "engine/TempoMapIndex.h"

#include <algorithm>
#include <numeric>

namespace vorn
{
void TempoMapIndex::build(const std::vector<double>& tempoStarts, const std::vector<double>& meterStarts)
{
    std::vector<std::int32_t> order(tempoStarts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t a, std::int32_t b) { return tempoStarts[static_cast<std::size_t>(a)] < tempoStarts[static_cast<std::size_t>(b)]; });
    sortedTempoStarts.clear();
    latestTempo.clear();
    std::int32_t latest = -1;
    for (const auto index : order)
    {
        // Starts 0, 8, 4 sort to 0, 4, 8 with document indices 0, 2, 1, so latestTempo becomes 0,
        // 2, 2: at position 9 the answer is segment 2, the last in the document, though segment 1
        // starts later.
        latest = std::max(latest, index);
        sortedTempoStarts.push_back(tempoStarts[static_cast<std::size_t>(index)]);
        latestTempo.push_back(latest);
    }

    meterReach.clear();
    for (const double start : meterStarts)
        meterReach.push_back(meterReach.empty() ? start : std::max(meterReach.back(), start));
}

int TempoMapIndex::tempoAt(double position) const VORN_NONBLOCKING
{
    const auto started = std::upper_bound(sortedTempoStarts.begin(), sortedTempoStarts.end(), position) - sortedTempoStarts.begin();
    return started == 0 ? -1 : latestTempo[static_cast<std::size_t>(started - 1)];
}

int TempoMapIndex::meterBefore(double quarter) const VORN_NONBLOCKING
{
    // The first segment that starts after `quarter` is the first whose
    // running maximum does.
    const auto firstAfter = std::upper_bound(meterReach.begin(), meterReach.end(), quarter) - meterReach.begin();
    return static_cast<int>(firstAfter) - 1;
}
} // namespace vorn
