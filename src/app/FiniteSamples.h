#pragma once
// Finiteness and peak tests over sample arrays, for checking what an action
// reads and writes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn
{
// The bit pattern of a float's infinity: every NaN or infinite magnitude is at
// or above it, every finite one below.
constexpr std::uint32_t infinityBits = 0x7f800000u;

// The largest magnitude among the `count` floats stored at `samples` (any
// alignment, so a file image can be checked in place), as the bit pattern of
// its absolute value. For non-negative floats the bit patterns order like the
// values and NaN and infinity lie above every finite value, so one integer
// maximum gives both the peak and the finiteness test. With the sign bit
// cleared the patterns are also non-negative as signed 32-bit integers, whose
// comparison SSE2 has (its unsigned one would need a bias per step): eight
// floats a step in two running maxima.
inline std::uint32_t largestMagnitudeBits(const void* samples, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(samples);
    std::uint32_t largest = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
    __m128i top0 = _mm_setzero_si128(), top1 = top0;
    for (; i + 8 <= count; i += 8)
    {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i * 4)), magnitude);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i * 4 + 16)), magnitude);
        const __m128i aAbove = _mm_cmpgt_epi32(a, top0);
        const __m128i bAbove = _mm_cmpgt_epi32(b, top1);
        top0 = _mm_or_si128(_mm_and_si128(aAbove, a), _mm_andnot_si128(aAbove, top0));
        top1 = _mm_or_si128(_mm_and_si128(bAbove, b), _mm_andnot_si128(bAbove, top1));
    }
    std::uint32_t lanes[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), top0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4), top1);
    for (const std::uint32_t lane : lanes)
        largest = largest > lane ? largest : lane;
#endif
    for (; i < count; ++i)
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
