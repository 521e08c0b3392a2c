#include "engine/EffectMemory.h"

#include "fx/Delays.h"
#include "fx/Modulation.h"
#include "fx/Pitch.h"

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
    { "delay", 2 * fx::Delay::lineSeconds },
    { "tapeecho", 2 * fx::TapeEcho::lineSeconds },
    // 2 × 0.21 s of pre-delay and 25,450 comb and all-pass samples at 44.1 kHz.
    { "reverb", 1.0 },
    { "chorus", 2 * fx::ModulatedDelay::lineSeconds },
    { "flanger", 2 * fx::ModulatedDelay::lineSeconds },
    { "vibrato", 2 * fx::Vibrato::lineSeconds },
    { "haas", fx::Haas::lineSeconds },
    { "resonator", 2 * fx::Resonator::lineSeconds },
    { "pitchshift", 2 * fx::CrossfadeShifter::lineSeconds },
    { "pitchcorrect", 2 * fx::CrossfadeShifter::lineSeconds },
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
