/*
 * Filters stereo audio in place, with fixed equaliser curves or with a cutoff that moves. The two
 * equalisers design a chain of section pairs in setParams and share the code that runs it, which
 * tries vector lanes first and falls back to plain loops. Their lockstepShape tells which
 * instances may go through processTogether as one group. The LFO filter and the envelope-driven
 * band-pass instead redesign their filters every 32 frames, with a counter kept across blocks so
 * that the spacing ignores block sizes. None of them uses the side-chain key, and setParams has to
 * come before process.
 */
#include "fx/Equalisers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fx/Decibels.h"
#include "fx/Select.h"
#include "fx/ParamIndex.h"
#include "fx/SectionLanes.h"

namespace vorn::fx {
namespace {

// The names index Params by position, so their order must stay that of each effect's key list.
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
    // True means the whole block is done. After false the loop starts again at frame 0, so the
    // lane version must not have touched samples or filter states by then.
    if (runChainInLanes(stages, gain, left, right, count)) return;
    for (int i = 0; i < count; ++i)
    {
        double l = left[i], r = right[i];
        for (SectionPair& stage : stages)
        {
            // Samples stay in double through the whole chain and are rounded to float once, after
            // the gain.
            l = stage.channel[0].process(l);
            r = stage.channel[1].process(r);
        }
        left[i] = static_cast<float>(l * gain);
        right[i] = static_cast<float>(r * gain);
    }
}

// A chain's shape for lockstepShape(): the class's tag above the bit mask of
// its enabled sections, 0 when a section's channels differ.
template <std::size_t N>
std::uint32_t chainShape(std::uint32_t tag, const std::array<SectionPair, N>& stages) VORN_NONBLOCKING
{
    // The mask has to fit the 16 bits below the tag. An Eq with stages 0 and 2 enabled has mask 5
    // and shape 65536 + 5 = 65541.
    static_assert(N < 16, "the mask's bits run into the tag");
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < N; ++k)
    {
        // One mask bit stands for both channels, so a pair that differs cannot be described and
        // the instance runs alone.
        if (stages[k].channel[0].enabled != stages[k].channel[1].enabled) return 0;
        if (stages[k].channel[0].enabled) mask |= 1u << k;
    }
    // The tag is nonzero, so a chain with all sections off still has a valid shape and can be
    // grouped.
    return tag << 16 | mask;
}

// processTogether() of either equaliser: `stages` and `gain` read each
// instance's sections and output gain.
template <class Equaliser, class Stages, class Gain>
void runTogether(Effect* const* instances, float* const* left, float* const* right, int instanceCount, int count,
                 Stages stages, Gain gain) VORN_NONBLOCKING
{
    // Holds one pointer per instance to its chain, with the type taken from the `stages` callable.
    // Just the first instanceCount entries are filled, and instanceCount must not exceed
    // lockstepWidth.
    decltype(stages(std::declval<Equaliser&>())) chains[Effect::lockstepWidth];
    double gains[Effect::lockstepWidth];
    for (int i = 0; i < instanceCount; ++i)
    {
        // The cast is unchecked: it relies on the caller grouping instances by equal shape, where
        // the tag tells the classes apart.
        auto& eq = static_cast<Equaliser&>(*instances[i]);
        chains[i] = stages(eq);
        gains[i] = gain(eq);
    }
    // As in runChain, false must leave the audio and states untouched, because each instance then
    // processes its block from the start.
    if (runChainsInLanes(chains, gains, left, right, instanceCount, count)) return;
    for (int i = 0; i < instanceCount; ++i) instances[i]->process(left[i], right[i], count, nullptr, nullptr);
}

// Tags must be nonzero and differ between classes; equal tags would let both equalisers land in
// one group and break the cast in runTogether.
constexpr std::uint32_t eqTag = 1;
constexpr std::uint32_t graphicEqTag = 2;

} // namespace

void Eq::setParams(const Params& v, double) VORN_NONBLOCKING
{
    // A stage without effect is switched off to save its work: cuts at the ends of their range,
    // shelves and peaks at exactly 0 dB. This also changes the mask in lockstepShape, so a group
    // formed before a parameter change may no longer match.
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

std::uint32_t Eq::lockstepShape() const VORN_NONBLOCKING
{
    return chainShape(eqTag, stages);
}

void Eq::processTogether(Effect* const* instances, float* const* left, float* const* right, int instanceCount,
                         int count) VORN_NONBLOCKING
{
    // The gain of 1.0 has to match the one process() passes, since both routes must give the same
    // samples.
    runTogether<Eq>(instances, left, right, instanceCount, count, [](Eq& eq) VORN_NONBLOCKING { return &eq.stages; },
                    [](Eq&) VORN_NONBLOCKING { return 1.0; });
}

void GraphicEq::setParams(const Params& v, double) VORN_NONBLOCKING
{
    // Values 0 to 9 are the band gains in dB, in the order of `bands`, and value 10 is the output
    // gain.
    for (int k = 0; k < 10; ++k) stages[k].design(Peak, bands[k], 1.41, v[k], sampleRate, v[k] != 0.0);
    outputGain = dbToGain(v[10]);
}

void GraphicEq::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    runChain(stages, left, right, count, outputGain);
}

std::uint32_t GraphicEq::lockstepShape() const VORN_NONBLOCKING
{
    return chainShape(graphicEqTag, stages);
}

void GraphicEq::processTogether(Effect* const* instances, float* const* left, float* const* right, int instanceCount,
                                int count) VORN_NONBLOCKING
{
    runTogether<GraphicEq>(instances, left, right, instanceCount, count,
                           [](GraphicEq& eq) VORN_NONBLOCKING { return &eq.stages; },
                           [](GraphicEq& eq) VORN_NONBLOCKING { return eq.outputGain; });
}

void Filter::update() VORN_NONBLOCKING
{
    // The depth counts octaves: at depth 1, a cutoff of 1000 Hz becomes 2000 Hz when the sine is 1
    // and 500 Hz when it is -1.
    const double fc = values[Cutoff] * std::pow(2.0, values[LfoDepth] * lfo.sine());
    // The bounds 0 and 3 belong to the four entries of filterTypes and have to change together
    // with that table.
    const int t = truncatedIndex(values[Type], 0, 3, 0);
    for (StateVariableFilter& filter : filters) filter.design(filterTypes[t], fc, values[Resonance], sampleRate);
}

void Filter::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    lfo.setRate(values[LfoRate], sampleRate);
    // Needed here because process() does not call update() while the LFO is still; without it new
    // settings would not reach the filters.
    update();
}

void Filter::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    // Without both rate and depth the cutoff stands still, so the whole block can run in one go.
    const bool moving = values[LfoRate] > 0.0 && values[LfoDepth] > 0.0;
    if (!moving)
    {
        StateVariableFilter::processPair(filters[0], filters[1], left, right, count);
        return;
    }
    // The cutoff moves every 32 frames: each stretch between two refreshes
    // runs through both filters at once.
    for (int i = 0; i < count;)
    {
        if (refreshCounter == 0) update();
        // A stretch ends at the next refresh or at the end of the block. With the counter at 20
        // and 100 frames to do, the runs are 12, 32, 32 and 24, and the counter is left at 24 for
        // the next block.
        const int run = std::min(32 - refreshCounter, count - i);
        StateVariableFilter::processPair(filters[0], filters[1], left + i, right + i, run);
        // One step per frame keeps the LFO's speed independent of how the block is cut up.
        for (int k = 0; k < run; ++k) lfo.advance();
        refreshCounter = (refreshCounter + run) % 32;
        i += run;
    }
}

void Autowah::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    attackCoef = timeCoef(values[Attack], sampleRate);
    releaseCoef = timeCoef(values[Release], sampleRate);
    sensitivityGain = dbToGain(values[Sensitivity]);
    // Forces a redesign at the next frame, so that new frequency, range and resonance values apply
    // at once.
    refreshCounter = 0;
}

void Autowah::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double mix = values[Mix];
    // The filter follows the envelope every 32 frames: each stretch between
    // two refreshes first runs the envelope through its frames (a refresh at
    // the stretch's first frame uses the envelope after that frame), then
    // through both band-pass filters at once.
    constexpr int stretchFrames = 32;
    Biquad& bandLeft = bandPass.channel[0];
    Biquad& bandRight = bandPass.channel[1];
    for (int i = 0; i < count;)
    {
        const bool refresh = refreshCounter == 0;
        const int run = std::min(refresh ? stretchFrames : stretchFrames - refreshCounter, count - i);
        double level = envelope;
        // Reads the dry input, so it has to run for a frame before the loop below overwrites that
        // frame with the mixed output.
        const auto followFrame = [&](int k) VORN_NONBLOCKING {
            const double d = sensitivityGain * larger(std::fabs(double(left[k])), std::fabs(double(right[k])));
            level = follow(level, d, attackCoef, releaseCoef);
        };
        followFrame(i);
        if (refresh)
        {
            // The envelope opens the filter by up to Range octaves: from 300 Hz with a range of 2,
            // a level of 0.5 gives 600 Hz, and levels of 1 or more stop at 1200 Hz.
            const double fc = values[Frequency] * std::pow(2.0, values[Range] * std::min(level, 1.0));
            bandPass.design(BandPass, fc, values[WahResonance], 0.0, sampleRate, true);
        }
        refreshCounter = refresh ? run % stretchFrames : (refreshCounter + run) % stretchFrames;
        // The filters and the envelope of the following frames in one pass,
        // so that their chains overlap; the states are held locally.
        double l1 = bandLeft.z1, l2 = bandLeft.z2, r1 = bandRight.z1, r2 = bandRight.z2;
        const bool enabled = bandLeft.enabled && bandRight.enabled;
        for (int k = i; k < i + run; ++k)
        {
            const double l = left[k], r = right[k];
            const double wetLeft = enabled ? bandLeft.step(l, l1, l2) : l;
            const double wetRight = enabled ? bandRight.step(r, r1, r2) : r;
            // The envelope runs one frame ahead of the filters. The check leaves the first frame
            // of the next stretch to the call before the loop, which would otherwise count it
            // twice, and keeps the read inside the block.
            if (k + 1 < i + run) followFrame(k + 1);
            // The wet path is doubled.
            left[k] = static_cast<float>(2.0 * mix * wetLeft + (1.0 - mix) * l);
            right[k] = static_cast<float>(2.0 * mix * wetRight + (1.0 - mix) * r);
        }
        // The local states go back to the sections, so that the next stretch or block continues
        // without a click.
        bandLeft.z1 = l1;
        bandLeft.z2 = l2;
        bandRight.z1 = r1;
        bandRight.z2 = r2;
        envelope = level;
        i += run;
    }
}

} // namespace vorn::fx
