#pragma once

#include "fx/Biquad.h"
#include "fx/Effect.h"

namespace vorn::fx {

// Separate gains for mid and side, with a low cut and an air shelf on the side.
class MidSide final : public Effect
{
public:
    explicit MidSide(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double midGain = 1.0;
    double sideGain = 1.0;
    Biquad sideHighPass;
    Biquad sideAir;
};

// Stereo width, gain, mono switch and polarity inversion.
class Utility final : public Effect
{
public:
    explicit Utility(double) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double gain = 1.0;
    Params values {};
};

} // namespace vorn::fx
