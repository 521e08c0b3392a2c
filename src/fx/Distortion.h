#pragma once

#include <array>
#include <cstdint>

#include "fx/Biquad.h"
#include "fx/Effect.h"

namespace vorn::fx {

// Drive into a tanh, hard-clip or wave-folding curve, then a tone low-pass.
class Distortion final : public Effect
{
public:
    explicit Distortion(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

    // The curve for "type" t applied in place to `count` already driven samples.
    static void shape(int type, double* values, int count) VORN_NONBLOCKING;

private:
    double sampleRate;
    double driveGain = 1.0;
    double outputGain = 1.0;
    Params values {};
    std::array<Biquad, 2> tone;
};

// Biased tanh saturation with a tone low-pass and a DC blocker.
class Saturation final : public Effect
{
public:
    explicit Saturation(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double driveGain = 1.0;
    double outputGain = 1.0;
    double biasOffset = 0.0;
    Params values {};
    std::array<Biquad, 2> tone;
    std::array<Biquad, 2> dcBlock;
};

// Clips at a ceiling with an adjustable soft knee.
class Clipper final : public Effect
{
public:
    explicit Clipper(double) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double inputGain = 1.0;
    double ceilingGain = 1.0;
    double outputGain = 1.0;
    Params values {};
};

// Quantises to fewer bits and holds samples to lower the rate.
class Bitcrusher final : public Effect
{
public:
    explicit Bitcrusher(double) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double levels = 1.0;
    double heldLeft = 0.0;
    double heldRight = 0.0;
    std::int64_t holdCounter = 0;
    Params values {};
};

// Band-limited, driven and noisy: an old-device sound.
class Lofi final : public Effect
{
public:
    explicit Lofi(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

    // Noise value in -1 .. 1 for a frame counter (hashed, so reproducible).
    static double noiseAt(std::uint32_t counter) VORN_NONBLOCKING;

private:
    double sampleRate;
    double driveGain = 1.0;
    double noiseGain = 0.0;
    std::uint32_t noiseCounter = 0;
    Params values {};
    std::array<Biquad, 2> highPass;
    std::array<Biquad, 2> lowPass;
};

// Adds saturated harmonics of the high band to the dry signal.
class Exciter final : public Effect
{
public:
    explicit Exciter(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double driveGain = 1.0;
    Params values {};
    std::array<Biquad, 2> preHighPass;
    std::array<Biquad, 2> postHighPass;
};

} // namespace vorn::fx
