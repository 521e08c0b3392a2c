#pragma once

#include <array>

#include "fx/DelayLine.h"
#include "fx/Effect.h"
#include "fx/Lfo.h"

namespace vorn::fx {

// Chorus or flanger: a delay swept by a sine, the right channel a quarter
// cycle ahead. The flanger has a fixed 1 ms base and feedback; the chorus a
// free base delay and none.
class ModulatedDelay final : public Effect
{
public:
    ModulatedDelay(double sampleRate, bool flanger);
    // Seconds each channel's delay line holds.
    static constexpr double lineSeconds = 0.06;
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

    bool isFlanger() const { return flanger; }

private:
    double sampleRate;
    Lfo lfo;
    bool flanger;
    Params values {};
    std::array<DelayLine, 2> lines;
};

// Six first-order all-passes with a swept corner and feedback.
class Phaser final : public Effect
{
public:
    explicit Phaser(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    Lfo lfo;
    std::array<double, 2> lastWet {};
    std::array<std::array<double, 6>, 2> stages {};
    Params values {};
};

// Amplitude modulation by a sine or a square; optionally auto-pan.
class Tremolo final : public Effect
{
public:
    explicit Tremolo(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    Lfo lfo;
    Params values {};
};

// Pitch wobble from a short delay swept by a sine.
class Vibrato final : public Effect
{
public:
    explicit Vibrato(double sampleRate);
    // Seconds each channel's delay line holds.
    static constexpr double lineSeconds = 0.02;
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    Lfo lfo;
    Params values {};
    std::array<DelayLine, 2> lines;
};

// Multiplies the signal by a sine carrier.
class Ringmod final : public Effect
{
public:
    explicit Ringmod(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    Lfo lfo;
    Params values {};
};

// Rhythmic gate: open for the first part of every tempo-synced step.
class TranceGate final : public Effect
{
public:
    explicit TranceGate(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double stepSamples = 8.0;
    double position = 0.0;
    double gain = 0.0;
    double riseCoef = 0.0;
    double fallCoef = 0.0;
    Params values {};
};

} // namespace vorn::fx
