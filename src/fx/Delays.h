#pragma once

#include <array>

#include "fx/Biquad.h"
#include "fx/DelayLine.h"
#include "fx/Effect.h"
#include "fx/Lfo.h"

namespace vorn::fx {

// Stereo echo with tempo sync, ping-pong and a low-pass in the feedback path.
class Delay final : public Effect
{
public:
    explicit Delay(double sampleRate);
    // Seconds each channel's delay line holds.
    static constexpr double lineSeconds = 4.1;
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double delaySamples = 1.0; // whole samples
    Params values {};
    std::array<DelayLine, 2> lines;
    std::array<Biquad, 2> tone;
};

// Tape-style echo: saturated feedback, a low-pass on the repeats and wow.
class TapeEcho final : public Effect
{
public:
    explicit TapeEcho(double sampleRate);
    // Seconds each channel's delay line holds.
    static constexpr double lineSeconds = 2.1;
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    static constexpr int maxChunk = 64;

    // The feedback loop's factors for one block (unbend = 1 / drive, a
    // multiply per sample instead of a division) and whether both lines can
    // be read together.
    struct Loop
    {
        double feedback, drive, unbend, mix;
        bool pairedReads;
    };

    // `n` frames (at most maxChunk) read, filtered, bent and written in turn:
    // every delay must reach back before the run.
    [[gnu::always_inline]] void echoRun(float* left, float* right, const double* delays, int n, const Loop& loop) VORN_NONBLOCKING;
    // The same frame by frame for delays of two to three samples.
    void echoShort(float* left, float* right, const double* delays, int n, const Loop& loop) VORN_NONBLOCKING;
    // The same frame by frame, for delays too short for runs.
    void echoFrames(float* left, float* right, const double* delays, int n, const Loop& loop) VORN_NONBLOCKING;

    double sampleRate;
    double delaySamples = 2.0;
    double driveGain = 1.0;
    Lfo wow;
    Params values {};
    std::array<DelayLine, 2> lines;
    std::array<Biquad, 2> tone;
};

// Widens the image by delaying one channel by a few milliseconds.
class Haas final : public Effect
{
public:
    explicit Haas(double sampleRate);
    // Seconds its one delay line holds.
    static constexpr double lineSeconds = 0.05;
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double delaySamples = 1.0;
    Params values {};
    DelayLine line;
};

// Eight damped combs and four all-passes per channel after a pre-delay.
class Reverb final : public Effect
{
public:
    explicit Reverb(double sampleRate);
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

    // Comb or all-pass length in samples for a length `n` tuned at 44.1 kHz.
    static std::int64_t scaledLength(int n, int spread, double sampleRate);

private:
    // A feedback comb with a one-pole low-pass in its loop.
    struct Comb
    {
        DelayLine line;
        double filterStore = 0.0;
        explicit Comb(std::int64_t length) : line(length) {}
    };

    // Frames run through the lines together.
    static constexpr int chunkFrames = 64;

    // One channel's combs and all-passes over `count` frames of the mono input.
    void channelReverb(int channel, const double* input, double* out, int count) VORN_NONBLOCKING;

    double sampleRate;
    double feedback = 0.0;
    double damp = 0.0;
    double wet = 0.0;
    double dry = 1.0;
    double wet1 = 1.0;
    double wet2 = 0.0;
    double predelaySamples = 1.0;
    std::array<std::array<Comb, 8>, 2> combs;
    std::array<std::array<DelayLine, 4>, 2> allPasses;
    std::array<DelayLine, 2> predelay;
};

// Tuned feedback comb that rings at a frequency and its harmonics.
class Resonator final : public Effect
{
public:
    explicit Resonator(double sampleRate);
    // Seconds each channel's delay line holds.
    static constexpr double lineSeconds = 1.0 / 30.0;
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double period = 1.0;
    std::array<double, 2> lowpass {};
    Params values {};
    std::array<DelayLine, 2> lines;
};

} // namespace vorn::fx
