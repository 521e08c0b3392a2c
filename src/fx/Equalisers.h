#pragma once

#include <array>

#include "fx/Biquad.h"
#include "fx/Effect.h"
#include "fx/Lfo.h"
#include "fx/StateVariableFilter.h"

namespace vorn::fx {

// A left and a right section with the same coefficients.
struct SectionPair
{
    std::array<Biquad, 2> channel;

    void design(int type, double frequency, double q, double gainDb, double sampleRate, bool enabled) VORN_NONBLOCKING
    {
        for (Biquad& section : channel)
        {
            section.design(type, frequency, q, gainDb, sampleRate);
            section.enabled = enabled;
        }
    }
};

// Six-band parametric equaliser: low cut, low shelf, two peaks, high shelf, high cut.
class Eq final : public Effect
{
public:
    explicit Eq(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    std::uint32_t lockstepShape() const VORN_NONBLOCKING override;
    void processTogether(Effect* const* instances, float* const* left, float* const* right, int instanceCount,
                         int count) VORN_NONBLOCKING override;

private:
    double sampleRate;
    std::array<SectionPair, 6> stages; // lowCut, lowShelf, mid1, mid2, highShelf, highCut
};

// Ten peaking bands at fixed octave centres, then an output gain.
class GraphicEq final : public Effect
{
public:
    explicit GraphicEq(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;
    std::uint32_t lockstepShape() const VORN_NONBLOCKING override;
    void processTogether(Effect* const* instances, float* const* left, float* const* right, int instanceCount,
                         int count) VORN_NONBLOCKING override;

    static constexpr double bands[10] = { 31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };

private:
    double sampleRate;
    double outputGain = 1.0;
    std::array<SectionPair, 10> stages;
};

// Resonant low-pass, high-pass, band-pass or notch with a sine LFO on the
// cutoff, in the state-variable form, which stays stable while it is swept.
class Filter final : public Effect
{
public:
    explicit Filter(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    // Redesigns both filters at the cutoff the LFO gives now.
    void update() VORN_NONBLOCKING;

    double sampleRate;
    Lfo lfo;
    int refreshCounter = 0;
    Params values {};
    std::array<StateVariableFilter, 2> filters;
};

// Band-pass whose centre follows the input's envelope.
class Autowah final : public Effect
{
public:
    explicit Autowah(double sampleRate) : sampleRate(sampleRate) {}
    void setParams(const Params& values, double tempo) VORN_NONBLOCKING override;
    void process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING override;

private:
    double sampleRate;
    double envelope = 0.0;
    double attackCoef = 0.0, releaseCoef = 0.0;
    double sensitivityGain = 1.0;
    int refreshCounter = 0;
    Params values {};
    SectionPair bandPass;
};

} // namespace vorn::fx
