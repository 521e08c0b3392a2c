/*
 * Keeps one running tally per kind of buffer, which add fills and check turns into a refusal.
 * Since check judges just what has been added so far, every add has to come before it. The error
 * names the kind with the most bytes and that kind's largest item.
 */
#include "engine/MixMemory.h"

#include <algorithm>
#include <stdexcept>

namespace vorn
{
namespace
{
juce::String size(std::int64_t bytes)
{
    // Rounded up, so 1 byte shows as 1 KiB rather than 0; from 1048576 bytes on, one decimal is
    // kept, so 1572864 gives 1.5 MiB.
    if (bytes < (1 << 20))
        return juce::String((bytes + 1023) >> 10) + " KiB";
    return juce::String(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MiB";
}

struct KindNames
{
    const char* what;
    const char* unit;
};

// Indexed by the value of Kind, like the tallies, so the rows must stay in the order of its
// enumerators.
constexpr KindNames names[] = {
    { "built-in effects", "instances" },
    { "bus and key buffers", "buffers" },
    { "latency compensation lines", "lines" },
};
} // namespace

void MixMemory::add(Kind kind, std::int64_t bytes, const juce::String& where)
{
    auto& tally = tallies[static_cast<std::size_t>(kind)];
    tally.bytes += bytes;
    tally.count += 1;
    // Strictly greater: of equally large items, the first one added keeps its name.
    if (bytes > tally.largest)
    {
        tally.largest = bytes;
        tally.where = where;
    }
}

std::int64_t MixMemory::total() const
{
    std::int64_t sum = 0;
    for (const auto& tally : tallies)
        sum += tally.bytes;
    return sum;
}

void MixMemory::check() const
{
    const auto sum = total();
    // A mix of exactly the budget passes.
    if (sum <= budget)
        return;
    const auto most = static_cast<std::size_t>(
        std::max_element(tallies.begin(), tallies.end(),
                         [](const Tally& a, const Tally& b) { return a.bytes < b.bytes; })
        - tallies.begin());
    const auto& tally = tallies[most];
    const auto message = "Mix needs " + size(sum) + ", more than its memory budget of "
                         + juce::String(budget >> 20) + " MiB: " + names[most].what + " take "
                         + size(tally.bytes) + " (" + juce::String(tally.count) + " " + names[most].unit
                         + ", the largest " + size(tally.largest) + " for " + tally.where + ")";
    throw std::runtime_error(message.toStdString());
}
} // namespace vorn
