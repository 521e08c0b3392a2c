#include "engine/EffectMemory.h"

#include <cmath>

namespace vorn
{
namespace
{
struct SampleLines
{
    const char* type;
    double channelSeconds; // summed over the effect's lines
};

// The lines each effect's constructor sizes from the rate; every effect not
// listed keeps only filter and envelope state inside the instance.
constexpr SampleLines lines[] = {
    { "delay", 2 * 4.1 },
    { "tapeecho", 2 * 2.1 },
    // 2 × 0.21 s of pre-delay and 25,450 comb and all-pass samples at 44.1 kHz.
    { "reverb", 1.0 },
    { "chorus", 2 * 0.06 },
    { "flanger", 2 * 0.06 },
    { "vibrato", 2 * 0.02 },
    { "haas", 0.05 },
    { "resonator", 2.0 / 30.0 },
    { "pitchshift", 2 * 0.2 },
    { "pitchcorrect", 2 * 0.2 },
};

// The instance, its filters and analysis tables, and one rounding sample per line.
constexpr std::int64_t instanceAllowance = 64 * 1024;
} // namespace

std::int64_t effectBytes(const std::string& type, double sampleRate)
{
    double seconds = 0.0;
    for (const auto& entry : lines)
        if (type == entry.type)
            seconds = entry.channelSeconds;
    const auto samples = static_cast<std::int64_t>(std::ceil(seconds * sampleRate));
    return samples * static_cast<std::int64_t>(sizeof(float)) + instanceAllowance;
}
} // namespace vorn
