#pragma once

#include <array>
#include <cstdint>

#include "fx/Biquad.h"
#include "fx/Effect.h"

namespace vorn::fx {

// Compressor with soft knee, parallel mix, filtered side-chain and a band mode
// that turns it into a dynamic equaliser.
class Compressor final : public Effect
{
public:
    explicit Compressor(double sampleRate);
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    double takeReduction() VORN_NONBLOCKING override { return reduction.take(); }

private:
    // Gain change in dB for a detector level `over` dB above the threshold.
    double gainChangeDb(double over, double slope) const VORN_NONBLOCKING;

    double sampleRate;
    double attackCoef = 0.0, releaseCoef = 0.0;
    double makeupDb = 0.0;
    double envelope = 0.0;
    ReductionMeter reduction;
    int refreshCounter = 0;
    Params values {};
    int bandType = 7; // 7: no band filter
    double bandFrequency = 1000.0;
    double bandQ = 0.7071;
    std::array<Biquad, 2> keyHighPass, keyLowPass, band;
};

// Peak limiter with instant attack and no look-ahead.
class Limiter final : public Effect
{
public:
    explicit Limiter(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    double takeReduction() VORN_NONBLOCKING override { return reduction.take(); }

private:
    double sampleRate;
    double ceilingGain = 1.0;
    double releaseCoef = 0.0;
    double inputGain = 1.0;
    double envelope = 0.0;
    ReductionMeter reduction;
};

// Noise gate with hold; starts closed.
class Gate final : public Effect
{
public:
    explicit Gate(double sampleRate);
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    double takeReduction() VORN_NONBLOCKING override { return reduction.take(); }

private:
    double sampleRate;
    double detectorRelease;
    double thresholdGain = 0.0;
    double floorGain = 0.0;
    double attackCoef = 0.0, releaseCoef = 0.0;
    double envelope = 0.0;
    double gain = 0.0;
    ReductionMeter reduction;
    std::int64_t holdSamples = 0;
    std::int64_t holdCounter = 0;
};

// Downward expander with a range limit.
class Expander final : public Effect
{
public:
    explicit Expander(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    double takeReduction() VORN_NONBLOCKING override { return reduction.take(); }

private:
    double sampleRate;
    double attackCoef = 0.0, releaseCoef = 0.0;
    double envelope = 0.0;
    ReductionMeter reduction;
    Params values {};
};

} // namespace vorn::fx
