#pragma once
// The memory budget of one mix. The buffers whose number and size the
// document chooses — built-in effect lines, bus and key buffers, latency
// compensation lines — are added up before any of them is allocated, and a
// mix that would need more than the budget is refused with a message that
// names what takes the memory.
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace vorn
{
class MixMemory
{
public:
    static constexpr std::int64_t budget = std::int64_t { 2048 } << 20;

    enum class Kind
    {
        effects,
        routes,
        compensation
    };

    // Counts `bytes` of one buffer or instance, described by `where` ("track 3").
    void add(Kind kind, std::int64_t bytes, const juce::String& where);
    std::int64_t total() const;

    // Throws "Mix needs N MiB, more than its memory budget of 2048 MiB: ..."
    // naming the kind that takes the most and its largest item, when the
    // total is above the budget.
    void check() const;

private:
    struct Tally
    {
        std::int64_t bytes = 0;
        std::int64_t count = 0;
        std::int64_t largest = 0;
        juce::String where;
    };

    std::array<Tally, 3> tallies {};
};
} // namespace vorn
