/*
 * Derives a gain from the signal's level in four ways and applies it to both channels in place.
 * Each effect expects setParams first, which turns dB and time values into linear gains and
 * smoothing coefficients, and then process, which follows the louder channel with an envelope
 * frame by frame and uses one gain for left and right, so the stereo balance holds. The envelopes,
 * counters and filter states live on between blocks, so the result does not depend on where a
 * block ends. The limiter ignores the side-chain key, while the others detect on it where given.
 * Reduction goes to the meter as positive dB.
 */
#include "fx/Dynamics.h"

#include <algorithm>
#include <cmath>

#include "fx/Decibels.h"
#include "fx/ParamIndex.h"
#include "fx/SafeValues.h"
#include "fx/Select.h"
#include "fx/VectorMath.h"

namespace vorn::fx {
namespace {

// The position of a name is its index into Params, so inserting or reordering one shifts the
// parameters behind it.
enum CompressorKey { Threshold, Ratio, Attack, Release, Knee, Makeup, Mix, KeyLow, KeyHigh, BandMode, BandLow, BandHigh };
enum ExpanderKey { ExpThreshold, ExpRatio, ExpRange, ExpAttack, ExpRelease };

// Must equal the initial value of bandType in the header, so that an instance starts on the
// broadband path in process().
constexpr int noBand = 7;

// Detector level of one frame: the key replaces each channel where present.
inline double detectorInput(const float* main, const float* key, int i) VORN_NONBLOCKING
{
    return key != nullptr ? double(key[i]) : double(main[i]);
}

} // namespace

Compressor::Compressor(double sampleRate) : sampleRate(sampleRate) {}

void Compressor::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    // Kept whole because process() and gainChangeDb() read threshold, ratio, knee and mix from it
    // directly.
    values = newValues;
    attackCoef = timeCoef(values[Attack], sampleRate);
    releaseCoef = timeCoef(values[Release], sampleRate);
    makeupDb = values[Makeup];

    for (int c = 0; c < 2; ++c)
    {
        // An edge at the end of its range counts as open: up to 20.5 Hz the high-pass is off, and
        // from 19999 Hz upwards the low-pass is off.
        keyHighPass[c].design(HighPass, values[KeyLow], 0.7071, 0.0, sampleRate);
        keyHighPass[c].enabled = values[KeyLow] > 20.5;
        keyLowPass[c].design(LowPass, values[KeyHigh], 0.7071, 0.0, sampleRate);
        keyLowPass[c].enabled = values[KeyHigh] < 19999.0;
    }

    // Reset first, because a band mode with both edges open picks no filter below and has to fall
    // back to the broadband gain.
    bandType = noBand;
    bandFrequency = 1000.0;
    bandQ = 0.7071;
    const int mode = truncatedIndex(values[BandMode], 0, 2, -1);
    if (mode != 0)
    {
        // Mode 2 takes its edges from the key filters, any other mode from the band keys.
        const double lo = mode == 2 ? values[KeyLow] : values[BandLow];
        const double hi = mode == 2 ? values[KeyHigh] : values[BandHigh];
        const bool hasLow = lo > 20.5, hasHigh = hi < 19999.0;
        if (hasLow && hasHigh)
        {
            // The centre is the geometric mean of the edges: 500 and 2000 Hz give 1000 Hz and a Q
            // of 1000 / 1500, about 0.67. Edges that meet or cross take the centre itself as Q,
            // which avoids dividing by zero; for 1000 Hz the clamp turns that into 10.
            bandType = Peak;
            bandFrequency = std::sqrt(std::max(0.0, lo * hi));
            const double q = hi - lo > 1.0 ? bandFrequency / (hi - lo) : bandFrequency;
            bandQ = std::clamp(q, 0.2, 10.0);
        }
        else if (hasLow)
        {
            bandType = HighShelf;
            bandFrequency = lo;
        }
        else if (hasHigh)
        {
            bandType = LowShelf;
            bandFrequency = hi;
        }
    }
    // Makes the next frame redesign the band filters, instead of running on with the old settings
    // for up to 31 frames.
    refreshCounter = 0;
}

double Compressor::gainChangeDb(double over, double slope) const VORN_NONBLOCKING
{
    // Inside the knee the change grows quadratically and meets both straight parts without a step.
    // With slope -0.75 and a 6 dB knee, over = -3 gives 0, over = 0 gives -0.5625 dB and over = 3
    // gives -2.25 dB, the same as slope times over.
    const double k = values[Knee];
    if (k > 0.0 && std::fabs(over) <= k / 2.0)
    {
        // into / (2k) lies within 0 .. 0.5, so even a huge knee cannot overflow.
        const double into = over + k / 2.0;
        return slope * into * (into / (2.0 * k));
    }
    return over > k / 2.0 ? slope * over : 0.0;
}

void Compressor::process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING
{
    // The slope is the dB of gain change per dB above the threshold: a usable ratio of 4 gives
    // -0.75, and a ratio of 1 gives 0.
    const double slope = 1.0 / usableRatio(values[Ratio]) - 1.0;
    const double mix = values[Mix];
    // Bounded gains, so that mix 0 (0 times the gain) is exactly the dry signal.
    const double uncompressedGain = (1.0 - mix) + mix * boundedGain(makeupDb);
    // Below the start of the knee (or the threshold) the gain change is 0.
    const double kneeStart = dbToGain(values[Threshold] - std::fabs(values[Knee]) / 2.0);
    for (int i = 0; i < count; ++i)
    {
        const double x = keyHighPass[0].process(keyLowPass[0].process(detectorInput(left, keyLeft, i)));
        const double y = keyHighPass[1].process(keyLowPass[1].process(detectorInput(right, keyRight, i)));
        const double peak = larger(std::fabs(x), std::fabs(y));
        envelope = follow(envelope, peak, attackCoef, releaseCoef);

        // The cheap comparison of linear levels spares quiet frames the logarithm.
        const double g = clearlyBelow(envelope, kneeStart) ? 0.0 : gainChangeDb(levelDb(envelope) - values[Threshold], slope);
        // Metered after the mix: a change of -6 dB at mix 0.5 reads as 3 dB.
        reduction.raise(-g * mix);

        if (bandType == noBand)
        {
            // Dry and compressed signals are multiples of the same sample, so blending the gains
            // equals blending the signals: mix 0.5 with a compressed gain of 0.5 gives 0.75.
            const double gain = g == 0.0 ? uncompressedGain : (1.0 - mix) + mix * boundedGain(g + makeupDb);
            left[i] = static_cast<float>(left[i] * gain);
            right[i] = static_cast<float>(right[i] * gain);
            continue;
        }
        // Designing a filter is costly, so the gain is sampled every 32 frames and held in
        // between. Makeup acts inside the band here and is not scaled by the mix. The counter
        // carries over to the next block, which keeps the spacing even.
        if (refreshCounter == 0)
            for (Biquad& section : band)
            {
                section.design(bandType, bandFrequency, bandQ, makeupDb + g * mix, sampleRate);
                section.enabled = true;
            }
        refreshCounter = (refreshCounter + 1) % 32;
        left[i] = static_cast<float>(band[0].process(left[i]));
        right[i] = static_cast<float>(band[1].process(right[i]));
    }
}

void Limiter::setParams(const Params& values, double) VORN_NONBLOCKING
{
    inputGain = dbToGain(values[0]);
    ceilingGain = dbToGain(values[1]);
    releaseCoef = timeCoef(values[2], sampleRate);
}

void Limiter::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    for (int i = 0; i < count; ++i)
    {
        double l = left[i] * inputGain;
        double r = right[i] * inputGain;
        const double peak = larger(std::fabs(l), std::fabs(r));
        // A louder peak is taken over at once; otherwise the envelope decays towards the peak from
        // above. It therefore does not fall below the current peak, which the division further
        // down relies on to hold the ceiling.
        envelope = whenLess(envelope, peak, peak, peak * (1.0 - releaseCoef) + releaseCoef * envelope);
        if (ceilingGain < envelope)
        {
            // With a ceiling of 0.5 and an envelope of 2, f is 0.25 and a peak of 2 lands on 0.5.
            // The strict comparison above also rules out an envelope of 0 as divisor.
            const double f = ceilingGain / envelope;
            l *= f;
            r *= f;
            // A ceiling of silence would read as infinite reduction; cap the meter at 300 dB.
            if (f < 1.0) reduction.raise(-amplitudeDb(std::max(f, 1e-15)));
        }
        left[i] = static_cast<float>(l);
        right[i] = static_cast<float>(r);
    }
}

// The detector has a fixed fall time of its own, apart from the release parameter, which shapes
// the gain.
Gate::Gate(double sampleRate) : sampleRate(sampleRate), detectorRelease(timeCoef(1.0, sampleRate)) {}

void Gate::setParams(const Params& values, double) VORN_NONBLOCKING
{
    thresholdGain = dbToGain(values[0]);
    floorGain = dbToGain(-attenuationDb(values[1])); // a gate never boosts
    attackCoef = timeCoef(values[2], sampleRate);
    releaseCoef = timeCoef(values[4], sampleRate);
    // Negative holds mean none; absurd ones stop at about 600 years at 48 kHz.
    const double hold = std::floor(values[3] * 0.001 * sampleRate + 0.5);
    // The limit has to come before the cast, since converting a double too large for the integer
    // is undefined. A hold of 10 ms at 48 kHz gives 480 samples.
    holdSamples = hold > 0.0 ? static_cast<std::int64_t>(std::min(hold, 1.0e15)) : 0;
    if (gain == 0.0) gain = floorGain; // a gate that never ran starts closed
}

void Gate::process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING
{
    for (int i = 0; i < count; ++i)
    {
        const double peak = larger(std::fabs(detectorInput(left, keyLeft, i)), std::fabs(detectorInput(right, keyRight, i)));
        envelope = peak > envelope ? peak : peak * (1.0 - detectorRelease) + detectorRelease * envelope;
        // The extra 1 is used up by this same frame below, so the hold counts full frames after
        // the last loud one, and a hold of 0 still opens the gate for the loud frame itself.
        if (envelope >= thresholdGain) holdCounter = holdSamples + 1;

        double target, coef;
        if (holdCounter > 0)
        {
            --holdCounter;
            target = 1.0;
            // The direction of travel picks the coefficient: attack while rising, release while
            // falling. The closed branch can rise too, when new parameters have lifted the floor
            // above the current gain.
            coef = gain < 1.0 ? attackCoef : releaseCoef;
        }
        else
        {
            target = floorGain;
            coef = gain < floorGain ? attackCoef : releaseCoef;
        }
        gain = (1.0 - coef) * target + coef * gain;
        // The lower bound keeps the logarithm finite and caps the meter at 120 dB.
        if (gain < 1.0) reduction.raise(-amplitudeDb(std::max(gain, 0.000001)));
        left[i] = static_cast<float>(left[i] * gain);
        right[i] = static_cast<float>(right[i] * gain);
    }
}

void Expander::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    attackCoef = timeCoef(values[ExpAttack], sampleRate);
    releaseCoef = timeCoef(values[ExpRelease], sampleRate);
}

void Expander::process(float* left, float* right, int count, const float* keyLeft, const float* keyRight) VORN_NONBLOCKING
{
    // Attenuation only: a negative range or a ratio below 1 would boost.
    const double range = attenuationDb(values[ExpRange]);
    // The extra attenuation per dB below the threshold: a usable ratio of 3 gives 2, so 10 dB
    // below asks for 20 dB.
    const double slope = usableRatio(values[ExpRatio]) - 1.0;
    const double threshold = dbToGain(values[ExpThreshold]);
    // The envelope runs frame by frame; the logarithms of a chunk's levels
    // (levelDb) and the exponentials of its gains (dbToGain) are then
    // computed together.
    constexpr int chunkFrames = 64;
    constexpr double dbPerNeper = 8.685889638065035;   // amplitudeDb(x) = this x ln x
    constexpr double nepersPerDb = 0.11512925464970229; // dbToGain(db) = exp(db x this)
    double levels[chunkFrames], gains[chunkFrames];
    bool below[chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        for (int i = 0; i < n; ++i)
        {
            const int frame = start + i;
            const double peak = larger(std::fabs(detectorInput(left, keyLeft, frame)), std::fabs(detectorInput(right, keyRight, frame)));
            envelope = follow(envelope, peak, attackCoef, releaseCoef);
            // Only a coarse test in linear levels; frames close to the threshold pass as below and
            // are settled by the sign of `over` in dB.
            below[i] = !clearlyAbove(envelope, threshold);
            // The small offset keeps the logarithm of a silent envelope finite, at about -240 dB.
            levels[i] = envelope + 1e-12;
        }
        logArray(levels, levels, n);
        for (int i = 0; i < n; ++i)
        {
            double gainDb = 0.0; // at or above the threshold
            if (below[i])
            {
                const double over = dbPerNeper * levels[i] - values[ExpThreshold];
                if (over < 0.0)
                {
                    const double g = slope * over;
                    // The range is the deepest cut: when 20 dB is asked for and the range is 12
                    // dB, the result is -12 dB.
                    gainDb = g > -range ? g : -range;
                }
            }
            reduction.raise(-gainDb);
            // The array is reused for the gains in dB, so that the last loop can recognise frames
            // without attenuation.
            levels[i] = gainDb;
            gains[i] = gainDb * nepersPerDb;
        }
        expArray(gains, gains, n);
        for (int i = 0; i < n; ++i)
        {
            // Frames at 0 dB get exactly 1 and stay bit-identical, whatever rounding expArray has.
            const double gain = levels[i] == 0.0 ? 1.0 : gains[i];
            left[start + i] = static_cast<float>(left[start + i] * gain);
            right[start + i] = static_cast<float>(right[start + i] * gain);
        }
    }
}

} // namespace vorn::fx
