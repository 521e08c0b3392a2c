#pragma once
// Finiteness and peak tests over sample arrays, for checking what an action
// reads and writes.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn
{
// The bit pattern of a float's infinity: every NaN or infinite magnitude is at
// or above it, every finite one below.
constexpr std::uint32_t infinityBits = 0x7f800000u;

// The largest magnitude among the `count` floats stored at `samples` (any
// alignment, so a file image can be checked in place), as the bit pattern of
// its absolute value. For non-negative floats the bit patterns order like the
// values and NaN and infinity lie above every finite value, so one integer
// maximum (which the compiler vectorises) gives both the peak and the
// finiteness test.
inline std::uint32_t largestMagnitudeBits(const void* samples, std::size_t count)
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
    return largest;
}

// True when none of the `count` floats at `samples` is NaN or infinite.
inline bool allFinite(const void* samples, std::size_t count)
{
    return largestMagnitudeBits(samples, count) < infinityBits;
}
} // namespace vorn
