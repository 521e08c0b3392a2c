// The tempo-map index answers as a walk over the unsorted lists would.
#include "engine/TempoMapIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vorn
{
namespace
{
// Every start at or before the position counts, even behind a later one: {0, 5000, 2000} at 6000
// gives 2, the last such entry. With none the result is -1.
int walkTempo(const std::vector<double>& starts, double position)
{
    int found = -1;
    for (int i = 0; i < static_cast<int>(starts.size()); ++i)
        if (!(starts[static_cast<std::size_t>(i)] > position))
            found = i;
    return found;
}

// Unlike walkTempo, this stops at the first start beyond the quarter: {0, 5, 2} at 3 gives 0,
// though entry 2 also starts before it.
int walkMeter(const std::vector<double>& starts, double quarter)
{
    int found = -1;
    for (int i = 0; i < static_cast<int>(starts.size()); ++i)
    {
        if (starts[static_cast<std::size_t>(i)] > quarter)
            break;
        found = i;
    }
    return found;
}

TEST(TempoMapIndex, AgreesWithAWalkOnUnsortedLists)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> start(0, 40);
    for (int round = 0; round < 200; ++round)
    {
        // Sizes run from 0 to 8 here and 0 to 6 below, so empty lists are covered.
        std::vector<double> tempos(static_cast<std::size_t>(round % 9));
        std::vector<double> meters(static_cast<std::size_t>(round % 7));
        for (auto& s : tempos)
            s = start(random) * 1000.0;
        for (auto& s : meters)
            s = start(random) * 0.5;
        TempoMapIndex index;
        index.build(tempos, meters);
        // Steps of 250 land exactly on starts as well as between them.
        for (double at = -1000.0; at <= 42000.0; at += 250.0)
        {
            EXPECT_EQ(index.tempoAt(at), walkTempo(tempos, at)) << round << " at " << at;
            EXPECT_EQ(index.meterBefore(at / 1000.0), walkMeter(meters, at / 1000.0)) << round << " at " << at;
        }
    }
}
} // namespace
} // namespace vorn
