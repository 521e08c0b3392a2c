#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fx/DelayLine.h"
#include "fx/Effect.h"

namespace vorn::fx {

// Time-domain pitch shifter: two taps sweep through a short delay half a
// cycle apart and are crossfaded with Hann gains, so each tap is silent when
// its delay jumps. Both channels use the same tap positions.
class CrossfadeShifter
{
public:
    explicit CrossfadeShifter(double sampleRate);
    // Seconds each channel's delay line holds.
    static constexpr double lineSeconds = 0.2;
    CrossfadeShifter(const CrossfadeShifter&) = delete;
    CrossfadeShifter& operator=(const CrossfadeShifter&) = delete;

    // Pitch ratio of an interval; intervals are held within +-120 semitones.
    static double ratio(double semitones) VORN_NONBLOCKING;

    // One frame in place: window W in samples, phase step (1 - ratio) / W.
    void step(float& left, float& right, double window, double increment, double mix) VORN_NONBLOCKING;

private:
    double p = 0.0;
    std::array<DelayLine, 2> lines;
};

// Transposes by a fixed interval.
class PitchShift final : public Effect
{
public:
    explicit PitchShift(double sampleRate) : sampleRate(sampleRate), shifter(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double window = 16.0;
    double phaseIncrement = 0.0;
    Params values {};
    CrossfadeShifter shifter;
};

// Detects the pitch of the input, snaps it to a key and scale and transposes
// by the smoothed difference.
class PitchCorrect final : public Effect
{
public:
    explicit PitchCorrect(double sampleRate);
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

    // Allowed pitch classes of a "scale" index (bit k: k semitones above the key).
    static std::uint32_t scaleMask(double scale) VORN_NONBLOCKING;

    // Nearest allowed note to a fractional note number; ties go to the lower one.
    static double snap(double note, double key, std::uint32_t mask) VORN_NONBLOCKING;

    // Latest target correction in semitones.
    double currentCorrection() const { return correction; }

private:
    void analyse() VORN_NONBLOCKING;

    // Squared differences at every lag summed over one hop-long block of the
    // frame: sums[lag] for block `block` (0 = oldest) of the samples at x.
    void blockDifferences(const double* x, int block, double* sums) const VORN_NONBLOCKING;

    static constexpr int ringSize = 2048;
    static constexpr int frameLength = 384;
    static constexpr int hop = 128;
    static constexpr int blocksPerFrame = frameLength / hop;

    double sampleRate;
    double analysisRate;
    double window = 16.0;
    double smoothing = 1.0;
    double correction = 0.0;
    double smoothed = 0.0;
    double decimationSum = 0.0;
    int maxLag;
    int minLag;
    int frameSpan;
    std::uint32_t mask = 0xfff;
    int decimationCount = 0;
    int hopCount = 0;
    std::int64_t written = 0;
    std::array<double, ringSize> ring {};
    std::vector<double> difference;
    std::vector<double> frame; // the latest frameSpan samples, unwrapped
    // Consecutive analyses are one hop apart, so their frames share all but
    // one block: the block sums are kept in a ring of rows of maxLag + 1.
    std::vector<double> blockSums;
    int newestRow = 0;
    bool blockSumsValid = false;
    Params values {};
    CrossfadeShifter shifter;
};

} // namespace vorn::fx
