/*
 * Three stereo dynamics effects sit behind the common Effect interface: setParams stores the
 * settings, and process works on the left and right buffers with envelopes that persist between
 * calls. Two of them also expose a reduction meter through takeReduction.
 */
#pragma once

#include <array>

#include "fx/Biquad.h"
#include "fx/Effect.h"

namespace vorn::fx {

// Lowers only the high band when it exceeds the threshold (fixed 4:1).
class Deesser final : public Effect
{
public:
    explicit Deesser(double sampleRate);
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    double takeReduction() VORN_NONBLOCKING override { return reduction.take(); }

private:
    double sampleRate;
    double attackCoef;
    double releaseCoef;
    double envelope = 0.0;
    ReductionMeter reduction;
    Params values {};
    // A Biquad starts disabled and passes its input unchanged, so these do nothing until designed
    // and enabled. Being non-copyable, they make the effect non-copyable too.
    std::array<Biquad, 2> detectorHighPass, bandHighPass;
};

// Three complementary bands, each compressed with its own threshold and gain.
class Multiband final : public Effect
{
public:
    explicit Multiband(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    double takeReduction() VORN_NONBLOCKING override { return reduction.take(); }

private:
    double sampleRate;
    // In the follower form of timeCoef, 0 jumps straight to the target; 10 ms at 48 kHz gives
    // exp(-1/480), about 0.998.
    double attackCoef = 0.0, releaseCoef = 0.0;
    std::array<double, 3> bandEnvelope {};
    ReductionMeter reduction;
    Params values {};
    std::array<Biquad, 2> splitLowPass, splitHighPass;
};

// Changes the level of attacks and sustains separately.
class Transient final : public Effect
{
public:
    explicit Transient(double sampleRate);
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    // These have no initializers, so the constructor must set them before process reads them.
    double fastAttack, slowAttack, releaseCoef;
    double fastEnvelope = 0.0, slowEnvelope = 0.0;
    double outputGain = 1.0;
    Params values {};
};

} // namespace vorn::fx
