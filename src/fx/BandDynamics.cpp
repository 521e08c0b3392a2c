/*
 * Shapes the level of stereo audio in place with three processors: one turns down only the band
 * above a set frequency, one compresses three bands separately, and one treats attacks and
 * sustained sound differently. Each follows the louder of the two channels and applies one gain to
 * both, so the stereo balance is kept. setParams stores the values and prepares what depends on
 * them, and process uses them from its next call. Envelopes and filter states carry over between
 * calls, so blocks must arrive in order.
 */
#include "fx/BandDynamics.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "fx/Decibels.h"
#include "fx/SafeValues.h"
#include "fx/Select.h"
#include "fx/VectorMath.h"

namespace vorn::fx {
namespace {

// The keys index values by position, so their order has to match the order of the parameters in
// Params.
enum DeesserKey { Frequency, DeThreshold, DeRange };
enum MultibandKey { LowSplit, HighSplit, LowThreshold, MidThreshold, HighThreshold, Ratio, Attack, Release, LowGain, MidGain, HighGain };
enum TransientKey { AttackDb, SustainDb, OutputDb };

} // namespace

Deesser::Deesser(double sampleRate)
    : sampleRate(sampleRate), attackCoef(timeCoef(0.5, sampleRate)), releaseCoef(timeCoef(60.0, sampleRate))
{
}

void Deesser::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    // In each pair, element 0 filters the left channel and element 1 the right, so the channels
    // never share filter state.
    for (auto* pair : { &detectorHighPass, &bandHighPass })
        for (Biquad& section : *pair)
        {
            section.design(HighPass, values[Frequency], 0.7071, 0.0, sampleRate);
            section.enabled = true;
        }
}

void Deesser::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double threshold = dbToGain(values[DeThreshold]);
    const double range = attenuationDb(values[DeRange]); // the band is never boosted
    for (int i = 0; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        const double peak = larger(std::fabs(detectorHighPass[0].process(l)), std::fabs(detectorHighPass[1].process(r)));
        envelope = follow(envelope, peak, attackCoef, releaseCoef);

        // The level is converted to decibels only when the envelope is not clearly below the
        // threshold, which spares quiet passages that work in every frame.
        const double over = clearlyBelow(envelope, threshold) ? 0.0 : levelDb(envelope) - values[DeThreshold];
        // Each decibel over the threshold costs 0.75 dB, up to the range: 8 dB over gives a cut of
        // 6, or of 4 when the range is 4.
        const double cut = std::min(over > 0.0 ? 0.75 * over : 0.0, range);
        reduction.raise(cut);
        const double g = cut == 0.0 ? 1.0 : dbToGain(-cut);

        const double hl = bandHighPass[0].process(l);
        const double hr = bandHighPass[1].process(r);
        // Takes the high band out and puts it back scaled, so the rest of the signal is left alone
        // and a gain of 1 returns the input apart from rounding.
        left[i] = static_cast<float>(l - hl + hl * g);
        right[i] = static_cast<float>(r - hr + hr * g);
    }
}

void Multiband::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    attackCoef = timeCoef(values[Attack], sampleRate);
    releaseCoef = timeCoef(values[Release], sampleRate);
    // The upper split stays at least 1.5 times the lower one.
    const double upper = std::max(1.5 * values[LowSplit], values[HighSplit]);
    for (int c = 0; c < 2; ++c)
    {
        splitLowPass[c].design(LowPass, values[LowSplit], 0.7071, 0.0, sampleRate);
        splitHighPass[c].design(HighPass, upper, 0.7071, 0.0, sampleRate);
        splitLowPass[c].enabled = splitHighPass[c].enabled = true;
    }
}

void Multiband::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    // This is the share of the overshoot that is removed: a ratio of 4 gives 0.75, so 8 dB over
    // the threshold is cut by 6 dB.
    const double keep = 1.0 - 1.0 / usableRatio(values[Ratio]);
    const double thresholds[3] = { values[LowThreshold], values[MidThreshold], values[HighThreshold] };
    const double gains[3] = { values[LowGain], values[MidGain], values[HighGain] };
    // Band gains while a band is not compressed (the usual case for quiet bands).
    const double plainGains[3] = { dbToGain(gains[0]), dbToGain(gains[1]), dbToGain(gains[2]) };
    const double linearThresholds[3] = { dbToGain(thresholds[0]), dbToGain(thresholds[1]), dbToGain(thresholds[2]) };
    for (int i = 0; i < count; ++i)
    {
        const double x[2] = { left[i], right[i] };
        double bands[3][2];
        for (int c = 0; c < 2; ++c)
        {
            const double low = splitLowPass[c].process(x[c]);
            // Splitting by subtraction makes the three bands add up to the input again, apart from
            // rounding, so equal band gains without compression leave the tone unchanged.
            const double rest = x[c] - low;
            const double high = splitHighPass[c].process(rest);
            bands[0][c] = low;
            bands[1][c] = rest - high;
            bands[2][c] = high;
        }
        double sum[2] = { 0.0, 0.0 };
        for (int b = 0; b < 3; ++b)
        {
            const double peak = larger(std::fabs(bands[b][0]), std::fabs(bands[b][1]));
            bandEnvelope[b] = follow(bandEnvelope[b], peak, attackCoef, releaseCoef);
            const double over = clearlyBelow(bandEnvelope[b], linearThresholds[b]) ? 0.0 : levelDb(bandEnvelope[b]) - thresholds[b];
            const double cut = over > 0.0 ? over * keep : 0.0;
            reduction.raise(cut);
            // Band gain and cut are joined in decibels, so a single conversion covers both.
            const double g = cut == 0.0 ? plainGains[b] : dbToGain(gains[b] - cut);
            sum[0] += bands[b][0] * g;
            sum[1] += bands[b][1] * g;
        }
        left[i] = static_cast<float>(sum[0]);
        right[i] = static_cast<float>(sum[1]);
    }
}

Transient::Transient(double sampleRate)
    : fastAttack(timeCoef(1.0, sampleRate)), slowAttack(timeCoef(30.0, sampleRate)), releaseCoef(timeCoef(80.0, sampleRate))
{
}

void Transient::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    outputGain = dbToGain(values[OutputDb]);
}

void Transient::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    // The envelopes run frame by frame; the gains of a chunk, one exponential
    // each (dbToGain), are then computed together.
    constexpr int chunkFrames = 64;
    constexpr double nepersPerDb = 0.11512925464970229; // dbToGain(db) = exp(db x this)
    double gains[chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        float* l = left + start;
        float* r = right + start;
        for (int i = 0; i < n; ++i)
        {
            const double peak = larger(std::fabs(double(l[i])), std::fabs(double(r[i])));
            // The two envelopes differ only in attack, so the fast one leads at an onset and w
            // rises; once the level holds they meet and w falls to 0. In silence both are 0, and
            // the 1e-9 below keeps the division from being 0 / 0.
            fastEnvelope = follow(fastEnvelope, peak, fastAttack, releaseCoef);
            slowEnvelope = follow(slowEnvelope, peak, slowAttack, releaseCoef);

            // Share of the current level that is attack.
            const double w = std::clamp((fastEnvelope - slowEnvelope) / (1e-9 + fastEnvelope), 0.0, 1.0);
            // The two settings are blended in decibels: attack 6, sustain -3 and w 2/3 give 3 dB.
            gains[i] = (w * values[AttackDb] + (1.0 - w) * values[SustainDb]) * nepersPerDb;
        }
        expArray(gains, gains, n);
        for (int i = 0; i < n; ++i)
        {
            const double g = gains[i] * outputGain;
            l[i] = static_cast<float>(l[i] * g);
            r[i] = static_cast<float>(r[i] * g);
        }
    }
}

} // namespace vorn::fx
