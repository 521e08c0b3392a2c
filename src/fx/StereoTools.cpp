/*
 * Two stereo effects that split each frame into mid (l + r) / 2 and side (l - r) / 2, scale them
 * separately and rebuild left as m + s and right as m - s. In both, setParams turns the parameter
 * values into gains, and process applies them in place to the block, so a change takes effect with
 * the next block.
 */
#include "fx/StereoTools.h"

#include "fx/Decibels.h"
#include "fx/ParamIndex.h"

namespace vorn::fx {
namespace {

// The enumerators index Params, so their order must match the order of the parameters.
enum MidSideKey { MidGain, SideGain, SideLowCut, SideAir };
enum UtilityKey { Width, GainDb, Mono, Invert };

} // namespace

void MidSide::setParams(const Params& v, double) VORN_NONBLOCKING
{
    midGain = dbToGain(v[MidGain]);
    sideGain = dbToGain(v[SideGain]);
    sideHighPass.design(HighPass, v[SideLowCut], 0.7071, 0.0, sampleRate);
    // A cut at 20.5 or below switches the filter off.
    sideHighPass.enabled = v[SideLowCut] > 20.5;
    sideAir.design(HighShelf, 8000.0, 0.7071, v[SideAir], sampleRate);
    sideAir.enabled = v[SideAir] != 0.0;
}

void MidSide::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    for (int i = 0; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        const double m = (l + r) / 2.0 * midGain;
        const double s = sideAir.process(sideHighPass.process((l - r) / 2.0)) * sideGain;
        left[i] = static_cast<float>(m + s);
        right[i] = static_cast<float>(m - s);
    }
}

void Utility::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    gain = dbToGain(values[GainDb]);
}

void Utility::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    // Invert: 1 = left, 2 = right, 3 = both.
    const int invert = truncatedIndex(values[Invert], 0, 3, 0);
    const double signLeft = invert == 1 || invert == 3 ? -gain : gain;
    const double signRight = invert == 2 || invert == 3 ? -gain : gain;
    // Mono overrides Width: without side, both channels become m, so l = 1 and r = 0 give 0.5 on
    // each.
    const double sideScale = values[Mono] != 0.0 ? 0.0 : values[Width];
    for (int i = 0; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        const double m = (l + r) / 2.0;
        const double s = (l - r) / 2.0 * sideScale;
        left[i] = static_cast<float>((m + s) * signLeft);
        right[i] = static_cast<float>((m - s) * signRight);
    }
}

} // namespace vorn::fx
