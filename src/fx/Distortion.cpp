#include "fx/Distortion.h"

#include <algorithm>
#include <cmath>

#include "fx/SafeValues.h"
#include "fx/ParamIndex.h"
#include "fx/VectorMath.h"

namespace vorn::fx {
namespace {

enum DistortionKey { DistDrive, DistType, DistTone, DistMix, DistOutput };
enum SaturationKey { SatDrive, SatBias, SatTone, SatMix, SatOutput };
enum ClipperKey { ClipGain, ClipCeiling, ClipSoftness, ClipOutput };
enum BitcrusherKey { CrushBits, CrushDownsample, CrushMix };
enum LofiKey { LofiLowCut, LofiHighCut, LofiDrive, LofiNoise, LofiMix };
enum ExciterKey { ExciteFrequency, ExciteDrive, ExciteAmount };

// Frames whose memoryless curves are computed together.
constexpr int chunkFrames = 64;

// Runs a chunk of both channels (left in the first n values of `io`, right
// in the next n) through a section pair, in place.
void runPair(std::array<Biquad, 2>& pair, double* io, int n) VORN_NONBLOCKING
{
    if (!pair[0].enabled && !pair[1].enabled) return; // both pass their input unchanged
    const double* const in[2] = { io, io + n };
    double* const out[2] = { io, io + n };
    Biquad::processBoth(pair[0], pair[1], in, out, n);
}

void designPair(std::array<Biquad, 2>& pair, int type, double frequency, double sampleRate, bool enabled) VORN_NONBLOCKING
{
    for (Biquad& section : pair)
    {
        section.design(type, frequency, 0.7071, 0.0, sampleRate);
        section.enabled = enabled;
    }
}

} // namespace

// ---- Distortion ----

void Distortion::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    driveGain = boundedGain(values[DistDrive]);
    outputGain = boundedGain(values[DistOutput]);
    designPair(tone, LowPass, values[DistTone], sampleRate, values[DistTone] < 19999.0);
}

void Distortion::shape(int type, double* values, int count) VORN_NONBLOCKING
{
    if (type == 1)
    {
        for (int i = 0; i < count; ++i) values[i] = std::clamp(values[i], -1.0, 1.0);
        return;
    }
    if (type != 2)
    {
        tanhArray(values, values, count);
        return;
    }
    // Folds back at +-1 as often as needed, so every input lands within
    // -1 .. 1: folding is a triangle wave of period 4 in the input. The input
    // itself is kept where it needs no fold. (y + 1) mod 4 in 0 .. 4 is
    // worked out as shifted - 4 floor(shifted / 4): the same value as fmod
    // (then + 4 when negative) gives, as the product and the difference are
    // exact, at a fraction of fmod's cost.
    double periods[chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        double* y = values + start;
        for (int i = 0; i < n; ++i) periods[i] = (y[i] + 1.0) * 0.25;
        floorArray(periods, periods, n);
        for (int i = 0; i < n; ++i)
        {
            const double t = (y[i] + 1.0) - 4.0 * periods[i];
            const double folded = t <= 2.0 ? t - 1.0 : 3.0 - t;
            y[i] = std::fabs(y[i]) <= 1.0 ? y[i] : folded;
        }
    }
}

void Distortion::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const int type = truncatedIndex(values[DistType], 1, 2, 0);
    const double mix = values[DistMix];
    if (mix == 0.0 && type != 2 && !tone[0].enabled && !tone[1].enabled)
    {
        // Fully dry with no filter to keep running: the tanh and clipping
        // curves' values would be multiplied by 0 (they are finite, or NaN
        // where the input is; only folding turns an infinite input into
        // NaN), so the output is exactly the input times the output gain.
        for (int i = 0; i < count; ++i) left[i] = static_cast<float>(left[i] * outputGain);
        for (int i = 0; i < count; ++i) right[i] = static_cast<float>(right[i] * outputGain);
        return;
    }
    // The curves have no memory: their values for a chunk of both channels
    // are computed together (the tanh values in one call), then both tone
    // filters run through the chunk side by side.
    double curve[2 * chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        float* io[2] = { left + start, right + start };
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) curve[c * n + i] = io[c][i] * driveGain;
        shape(type, curve, 2 * n);
        runPair(tone, curve, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double x = io[c][i];
                io[c][i] = static_cast<float>((curve[c * n + i] * mix + x * (1.0 - mix)) * outputGain);
            }
    }
}

// ---- Saturation ----

void Saturation::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    driveGain = boundedGain(values[SatDrive]);
    outputGain = boundedGain(values[SatOutput]);
    biasOffset = std::tanh(values[SatBias]);
    designPair(tone, LowPass, values[SatTone], sampleRate, values[SatTone] < 19999.0);
    designPair(dcBlock, HighPass, 15.0, sampleRate, true);
}

void Saturation::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double bias = values[SatBias];
    const double mix = values[SatMix];
    // The curve has no memory: its tanh values for a chunk of both channels
    // are computed together, then both channels' filters run through the
    // chunk side by side.
    double curve[2 * chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        float* io[2] = { left + start, right + start };
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) curve[c * n + i] = driveGain * io[c][i] + bias;
        tanhArray(curve, curve, 2 * n);
        for (int i = 0; i < 2 * n; ++i) curve[i] -= biasOffset;
        std::array<Biquad, 2>* const filters[2] = { &tone, &dcBlock };
        double* const io2[2] = { curve, curve + n };
        Biquad::processBothThrough(filters, io2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double x = io[c][i];
                io[c][i] = static_cast<float>((x * (1.0 - mix) + curve[c * n + i] * mix) * outputGain);
            }
    }
}

// ---- Clipper ----

void Clipper::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    inputGain = boundedGain(values[ClipGain]);
    ceilingGain = boundedGain(values[ClipCeiling]);
    outputGain = boundedGain(values[ClipOutput]);
}

void Clipper::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    // A knee wider than the whole range below the ceiling has no meaning.
    const double s = std::min(values[ClipSoftness], 1.0);
    const double k = 1.0 - s;
    const bool hard = s <= 0.001;
    // In chunks, so that the loops vectorise and the knee's tanh values are
    // computed together.
    double y[chunkFrames], bend[chunkFrames];
    for (float* channel : { left, right })
        for (int start = 0; start < count; start += chunkFrames)
        {
            const int n = std::min(chunkFrames, count - start);
            float* io = channel + start;
            for (int i = 0; i < n; ++i) y[i] = io[i] * inputGain / ceilingGain; // 1 is the ceiling
            if (hard)
                for (int i = 0; i < n; ++i) y[i] = std::clamp(y[i], -1.0, 1.0);
            else
            {
                for (int i = 0; i < n; ++i) bend[i] = (std::fabs(y[i]) - k) / s;
                tanhArray(bend, bend, n);
                for (int i = 0; i < n; ++i)
                    if (std::fabs(y[i]) > k) y[i] = std::copysign(k + s * bend[i], y[i]);
            }
            for (int i = 0; i < n; ++i) io[i] = static_cast<float>(y[i] * ceilingGain * outputGain);
        }
}

// ---- Bitcrusher ----

void Bitcrusher::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    // Beyond +-64 bits the step would overflow or vanish.
    const double bits = std::clamp(std::floor(values[CrushBits] + 0.5), -64.0, 64.0);
    levels = std::exp2(bits - 1.0);
}

void Bitcrusher::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double hold = std::clamp(std::floor(values[CrushDownsample] + 0.5), 1.0, 1.0e15);
    const auto n = static_cast<std::int64_t>(hold);
    const double mix = values[CrushMix];
    // The counter steps as (counter + 1) mod n; a counter left beyond a new,
    // shorter hold is brought into range first.
    holdCounter %= n;
    // levels is a power of two, so multiplying by its reciprocal gives
    // exactly the quotient.
    const double step = 1.0 / levels;
    if (n == 1)
    {
        // Every frame is rounded: a chunk of both channels at a time.
        double rounded[2 * chunkFrames];
        for (int start = 0; start < count; start += chunkFrames)
        {
            const int m = std::min(chunkFrames, count - start);
            float* io[2] = { left + start, right + start };
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < m; ++i) rounded[c * m + i] = io[c][i] * levels + 0.5;
            floorArray(rounded, rounded, 2 * m);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < m; ++i)
                    io[c][i] = static_cast<float>(io[c][i] * (1.0 - mix) + rounded[c * m + i] * step * mix);
            heldLeft = rounded[m - 1] * step;
            heldRight = rounded[2 * m - 1] * step;
        }
        return;
    }
    for (int i = 0; i < count;)
    {
        if (holdCounter == 0)
        {
            heldLeft = std::floor(left[i] * levels + 0.5) * step;
            heldRight = std::floor(right[i] * levels + 0.5) * step;
        }
        // The frames until the next rounding share the held values.
        const int run = static_cast<int>(std::min<std::int64_t>(n - holdCounter, count - i));
        for (int k = i; k < i + run; ++k)
        {
            left[k] = static_cast<float>(left[k] * (1.0 - mix) + heldLeft * mix);
            right[k] = static_cast<float>(right[k] * (1.0 - mix) + heldRight * mix);
        }
        i += run;
        holdCounter += run;
        if (holdCounter == n) holdCounter = 0;
    }
}

// ---- Lofi ----

void Lofi::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    driveGain = boundedGain(values[LofiDrive]);
    noiseGain = values[LofiNoise] <= -79.9 ? 0.0 : boundedGain(values[LofiNoise]);
    designPair(highPass, HighPass, values[LofiLowCut], sampleRate, true);
    designPair(lowPass, LowPass, values[LofiHighCut], sampleRate, true);
}

double Lofi::noiseAt(std::uint32_t counter) VORN_NONBLOCKING
{
    // Golden-ratio offset, then the MurmurHash3 32-bit finaliser.
    std::uint32_t u = counter ^ 0x9e3779b9u;
    u *= 0x85ebca6bu;
    u ^= u >> 13;
    u *= 0xc2b2ae35u;
    u ^= u >> 16;
    return double(u) * 2.3283064365386963e-10 * 2.0 - 1.0;
}

void Lofi::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double norm = std::tanh(driveGain);
    const double mix = values[LofiMix];
    // Both channels of a chunk through the band-limiting pairs side by side,
    // then the tanh values of the chunk together.
    double y[2 * chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        float* io[2] = { left + start, right + start };
        double* const band[2] = { y, y + n };
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) band[c][i] = io[c][i];
        std::array<Biquad, 2>* const filters[2] = { &highPass, &lowPass };
        Biquad::processBothThrough(filters, band, n);
        for (int i = 0; i < 2 * n; ++i) y[i] *= driveGain;
        tanhArray(y, y, 2 * n);
        for (int i = 0; i < n; ++i)
        {
            // One noise value for both channels; the counter runs with or without noise.
            const double noise = noiseGain != 0.0 ? noiseAt(noiseCounter) * noiseGain : 0.0;
            ++noiseCounter;
            for (int c = 0; c < 2; ++c)
            {
                const double x = io[c][i];
                io[c][i] = static_cast<float>(x * (1.0 - mix) + (y[c * n + i] / norm + noise) * mix);
            }
        }
    }
}

// ---- Exciter ----

void Exciter::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    driveGain = boundedGain(values[ExciteDrive]);
    designPair(preHighPass, HighPass, values[ExciteFrequency], sampleRate, true);
    designPair(postHighPass, HighPass, values[ExciteFrequency], sampleRate, true);
}

void Exciter::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double amount = values[ExciteAmount];
    // A chunk of both channels through the first high-pass pair, the tanh
    // values together, then through the second pair.
    double y[2 * chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        float* io[2] = { left + start, right + start };
        const float* const in[2] = { io[0], io[1] };
        double* const out[2] = { y, y + n };
        Biquad::processBoth(preHighPass[0], preHighPass[1], in, out, n);
        for (int i = 0; i < 2 * n; ++i) y[i] *= driveGain;
        tanhArray(y, y, 2 * n);
        runPair(postHighPass, y, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) io[c][i] = static_cast<float>(io[c][i] + y[c * n + i] * amount);
    }
}

} // namespace vorn::fx
