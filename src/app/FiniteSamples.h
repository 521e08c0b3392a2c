#pragma once
// A finiteness test over sample arrays, for checking an action's output.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn
{
// True when none of the `count` floats stored at `samples` (any alignment,
// so a file image can be checked in place) is NaN or infinite. Works on the
// bit patterns (exponent all ones means NaN or infinity), which the compiler
// vectorises, so a whole render is checked in a fraction of its time.
inline bool allFinite(const void* samples, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(samples);
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, bytes + i * sizeof bits, sizeof bits);
        bits &= 0x7fffffffu;
        largest = largest > bits ? largest : bits;
    }
    return largest < 0x7f800000u;
}
} // namespace vorn
