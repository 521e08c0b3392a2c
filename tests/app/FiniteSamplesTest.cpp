// The peak and finiteness scan runs eight floats at a time with a scalar
// tail; every position of a special value, in the vector part and in the
// tail, at every byte alignment, must give what a plain scan of |x| gives.
#include "app/FiniteSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Clearing the sign bit leaves an integer that orders as |x| does: 1.0f and -1.0f both give
// 0x3f800000, and a larger magnitude gives a larger integer. memcpy reads the bits without
// breaking the aliasing rules.
std::uint32_t magnitudeBitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits & 0x7fffffffu;
}

TEST(FiniteSamples, EverySpecialValueAtEveryPositionAndAlignment)
{
    struct Case
    {
        const char* name;
        float value;
        bool finite;
    };
    const Case cases[] = {
        {"largest positive", 0.75f, true},
        {"largest negative", -0.9f, true},
        {"full scale", 1.0f, true},
        {"far above full scale", -3.0e38f, true},
        {"positive infinity", std::numeric_limits<float>::infinity(), false},
        {"negative infinity", -std::numeric_limits<float>::infinity(), false},
        {"quiet NaN", std::numeric_limits<float>::quiet_NaN(), false},
        {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), false},
    };
    // Lengths below, at and above one and several eight-float steps.
    for (const std::size_t count : {1u, 7u, 8u, 9u, 16u, 37u})
        for (std::size_t offset = 0; offset < sizeof(float); ++offset)
            for (const Case& c : cases)
                for (std::size_t at = 0; at < count; ++at)
                {
                    std::vector<float> samples(count);
                    // The filler alternates in sign and stays below 0.5 in magnitude. For a count
                    // of 7 it runs 0.0625, -0.125 and so on up to 0.4375, so the planted value,
                    // 0.75 or more in magnitude when finite, is the one peak.
                    for (std::size_t i = 0; i < count; ++i)
                        samples[i] = (i % 2 == 0 ? 0.5f : -0.5f) * float(i + 1) / float(count + 1);
                    samples[at] = c.value;
                    // The extra bytes in front shift the floats: with offset 1, 2 or 3 the scan
                    // gets an address that is not aligned for a float.
                    std::vector<unsigned char> bytes(count * sizeof(float) + offset);
                    std::memcpy(bytes.data() + offset, samples.data(), count * sizeof(float));

                    const auto bits = vorn::largestMagnitudeBits(bytes.data() + offset, count);
                    const auto where = ::testing::Message() << c.name << " at " << at << " of " << count
                                                            << ", byte offset " << offset;
                    EXPECT_EQ(vorn::allFinite(bytes.data() + offset, count), c.finite) << where;
                    // A NaN has infinity's exponent and a nonzero fraction, so its bits lie above
                    // infinity's. Its exact pattern is not fixed, which is why nonfinite values
                    // are checked only against a lower bound.
                    if (c.finite)
                        EXPECT_EQ(bits, magnitudeBitsOf(c.value)) << where;
                    else
                        EXPECT_GE(bits, vorn::infinityBits) << where;
                }
}

TEST(FiniteSamples, TinyAndZeroSignalsKeepTheirExactPeak)
{
    // Has the bit pattern 3, and its double the pattern 6, so a scan that flushed denormals to
    // zero would report 0.
    const float denormal = std::numeric_limits<float>::denorm_min() * 3.0f;
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        std::uint32_t peakBits;
    };
    // 21 samples make two steps of eight and a tail of five.
    const Case cases[] = {
        {"empty", {}, 0u},
        {"silence", std::vector<float>(21, 0.0f), 0u},
        {"negative zeros", std::vector<float>(21, -0.0f), 0u},
        {"denormals only", {0.0f, denormal, -denormal * 2.0f, 0.0f, denormal, 0.0f, 0.0f, 0.0f, 0.0f, denormal},
         magnitudeBitsOf(denormal * 2.0f)},
        {"smallest normal beside denormals", {denormal, -std::numeric_limits<float>::min(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, denormal},
         magnitudeBitsOf(std::numeric_limits<float>::min())},
    };
    for (const Case& c : cases)
    {
        // For the empty case data() may be null, and the count of 0 must yield a peak of 0 without
        // a read.
        EXPECT_EQ(vorn::largestMagnitudeBits(c.samples.data(), c.samples.size()), c.peakBits) << c.name;
        EXPECT_TRUE(vorn::allFinite(c.samples.data(), c.samples.size())) << c.name;
    }
}
} // namespace
