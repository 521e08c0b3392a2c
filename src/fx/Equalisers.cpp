#include "fx/Equalisers.h"

#include <algorithm>
#include <cmath>

#include "fx/Decibels.h"
#include "fx/Select.h"
#include "fx/ParamIndex.h"

namespace vorn::fx {
namespace {

enum EqKey { LowCut, LowGain, LowFreq, Mid1Gain, Mid1Freq, Mid1Q, Mid2Gain, Mid2Freq, Mid2Q, HighGain, HighFreq, HighCut };
enum FilterKey { Type, Cutoff, Resonance, LfoRate, LfoDepth };
enum AutowahKey { Frequency, Range, Sensitivity, WahResonance, Attack, Release, Mix };

// Filter "type" index to section type.
constexpr int filterTypes[4] = { LowPass, HighPass, BandPass, Notch };

// Runs every frame of both channels through a chain of section pairs; the
// two channels are independent, so the processor overlaps their work.
template <std::size_t N>
void runChain(std::array<SectionPair, N>& stages, float* left, float* right, int count, double gain) VORN_NONBLOCKING
{
    for (int i = 0; i < count; ++i)
    {
        double l = left[i], r = right[i];
        for (SectionPair& stage : stages)
        {
            l = stage.channel[0].process(l);
            r = stage.channel[1].process(r);
        }
        left[i] = static_cast<float>(l * gain);
        right[i] = static_cast<float>(r * gain);
    }
}

} // namespace

void Eq::setParams(const Params& v, double) VORN_NONBLOCKING
{
    stages[0].design(HighPass, v[LowCut], 0.7071, 0.0, sampleRate, v[LowCut] > 20.5);
    stages[1].design(LowShelf, v[LowFreq], 0.7071, v[LowGain], sampleRate, v[LowGain] != 0.0);
    stages[2].design(Peak, v[Mid1Freq], v[Mid1Q], v[Mid1Gain], sampleRate, v[Mid1Gain] != 0.0);
    stages[3].design(Peak, v[Mid2Freq], v[Mid2Q], v[Mid2Gain], sampleRate, v[Mid2Gain] != 0.0);
    stages[4].design(HighShelf, v[HighFreq], 0.7071, v[HighGain], sampleRate, v[HighGain] != 0.0);
    stages[5].design(LowPass, v[HighCut], 0.7071, 0.0, sampleRate, v[HighCut] < 19999.0);
}

void Eq::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    runChain(stages, left, right, count, 1.0);
}

void GraphicEq::setParams(const Params& v, double) VORN_NONBLOCKING
{
    for (int k = 0; k < 10; ++k) stages[k].design(Peak, bands[k], 1.41, v[k], sampleRate, v[k] != 0.0);
    outputGain = dbToGain(v[10]);
}

void GraphicEq::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    runChain(stages, left, right, count, outputGain);
}

void Filter::update() VORN_NONBLOCKING
{
    const double fc = values[Cutoff] * std::pow(2.0, values[LfoDepth] * lfo.sine());
    const int t = truncatedIndex(values[Type], 0, 3, 0);
    for (StateVariableFilter& filter : filters) filter.design(filterTypes[t], fc, values[Resonance], sampleRate);
}

void Filter::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    lfo.setRate(values[LfoRate], sampleRate);
    update();
}

void Filter::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const bool moving = values[LfoRate] > 0.0 && values[LfoDepth] > 0.0;
    for (int i = 0; i < count; ++i)
    {
        if (moving && refreshCounter == 0) update();
        left[i] = static_cast<float>(filters[0].process(left[i]));
        right[i] = static_cast<float>(filters[1].process(right[i]));
        if (moving)
        {
            refreshCounter = (refreshCounter + 1) % 32;
            lfo.advance();
        }
    }
}

void Autowah::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    attackCoef = timeCoef(values[Attack], sampleRate);
    releaseCoef = timeCoef(values[Release], sampleRate);
    sensitivityGain = dbToGain(values[Sensitivity]);
    refreshCounter = 0;
}

void Autowah::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double mix = values[Mix];
    for (int i = 0; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        const double d = sensitivityGain * std::max(std::fabs(l), std::fabs(r));
        const double coef = select(envelope < d, attackCoef, releaseCoef);
        envelope = envelope * coef + d * (1.0 - coef);

        if (refreshCounter == 0)
        {
            const double fc = values[Frequency] * std::pow(2.0, values[Range] * std::min(envelope, 1.0));
            bandPass.design(BandPass, fc, values[WahResonance], 0.0, sampleRate, true);
            refreshCounter = 1;
        }
        else
        {
            refreshCounter = (refreshCounter + 1) % 32;
        }
        // The wet path is doubled.
        left[i] = static_cast<float>(2.0 * mix * bandPass.channel[0].process(l) + (1.0 - mix) * l);
        right[i] = static_cast<float>(2.0 * mix * bandPass.channel[1].process(r) + (1.0 - mix) * r);
    }
}

} // namespace vorn::fx
