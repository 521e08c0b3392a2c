// Level display of the last 4096 scope samples in 96 logarithmic bands.
#include "engine/Engine.h"

#include <cmath>
#include <complex>
#include <vector>

namespace vorn
{
namespace
{
constexpr int fftSize = Engine::scopeSize;
constexpr double pi = 3.14159265358979323846;

// In-place radix-2 decimation-in-time transform.
void transform(std::vector<std::complex<double>>& x)
{
    const int size = static_cast<int>(x.size());
    // The length must be a power of two. This pass sorts x into bit-reversed order: j counts like
    // i but carries from the top bit down, so for 8 points i = 1, 2, 3 gives j = 4, 2, 6.
    for (int i = 1, j = 0; i < size; ++i)
    {
        int bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swaps just when i < j; otherwise each pair would be exchanged twice and end where it
        // began.
        if (i < j)
            std::swap(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(j)]);
    }
    for (int m = 2; m <= size; m <<= 1)
    {
        const std::complex<double> root = std::polar(1.0, -2.0 * pi / m);
        for (int start = 0; start < size; start += m)
        {
            std::complex<double> w = 1.0;
            for (int k = 0; k < m / 2; ++k)
            {
                auto& a = x[static_cast<std::size_t>(start + k)];
                auto& b = x[static_cast<std::size_t>(start + k + m / 2)];
                const auto t = w * b;
                b = a - t;
                a = a + t;
                w *= root;
            }
        }
    }
}

double bandLevel(const std::vector<std::complex<double>>& bins, double binWidth, double windowSum, int band)
{
    const double fLo = 20.0 * std::pow(1000.0, band / 96.0);
    const double fHi = 20.0 * std::pow(1000.0, (band + 1) / 96.0);
    // The bin range is rounded outwards, so that a band narrower than a bin still reads one. At a
    // bin width of 11.71875 Hz, band 0 (20 to about 21.5 Hz) reads bins 1 and 2.
    const auto loWhole = static_cast<long>(fLo / binWidth);
    long lo = std::max(1L, loWhole);
    long hi = std::max(lo, static_cast<long>(std::ceil(fHi / binWidth)));
    if (hi > 2046)
    {
        // The band starts at or above half the sample rate, where the spectrum has nothing to
        // show.
        if (loWhole > 2047)
            return -120.0;
        hi = 2047;
    }
    double peak = 0.0;
    for (long k = lo; k <= hi; ++k)
    {
        const double magnitude = std::abs(bins[static_cast<std::size_t>(k)]);
        // A nonfinite sample spreads over every bin: show it as overload, never as silence.
        if (!std::isfinite(magnitude))
            return 12.0;
        peak = std::max(peak, magnitude);
    }
    // A full-scale sine centred on a bin peaks at windowSum / 2, so it gives f = 1 and 0 dB; half
    // that amplitude gives -6.0.
    const double f = 2.0 * peak / windowSum;
    if (f <= 0.000000001)
        return -120.0;
    const double level = 20.0 * std::log10(f);
    if (level >= 12.0)
        return 12.0;
    if (level <= -120.0)
        return -120.0;
    return std::round(level * 10.0) / 10.0;
}
} // namespace

juce::Array<juce::var> Engine::spectrum() const
{
    std::vector<std::complex<double>> x(fftSize);
    const auto counter = scopeCounter.load(std::memory_order_relaxed);
    double windowSum = 0.0;
    for (int j = 0; j < fftSize; ++j)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * j / (fftSize - 1));
        if (j >= 1)
            windowSum += w;
        // The counter's slot is the next to be overwritten, so it holds the oldest sample and the
        // window runs from old to new.
        const auto sample = scopeRing[(counter + static_cast<std::uint32_t>(j)) % fftSize].load(std::memory_order_relaxed);
        x[static_cast<std::size_t>(j)] = static_cast<double>(sample) * w;
    }
    transform(x);
    const double binWidth = deviceSampleRate > 0.0 ? deviceSampleRate / fftSize : 11.71875;
    juce::Array<juce::var> bands;
    for (int band = 0; band < 96; ++band)
        bands.add(bandLevel(x, binWidth, windowSum, band));
    return bands;
}
} // namespace vorn
