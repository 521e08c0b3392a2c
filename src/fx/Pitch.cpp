/*
 * Shifts pitch by reading recent input at a different speed than it was written, either by a set
 * interval or by one derived from the detected pitch. Both effects hand CrossfadeShifter a window
 * and a phase increment for each sample, and it keeps the sweep position and the delay lines
 * between calls. PitchCorrect also feeds a half-rate mono copy into a ring, from which analyse()
 * periodically estimates the period and sets a target correction. process() glides towards that
 * target sample by sample. setParams() has to run before process(), since the mix and the
 * increments come from the stored values.
 */
#include "fx/Pitch.h"

#include <algorithm>
#include <cmath>

#include "fx/Decibels.h"

namespace vorn::fx {
namespace {

// The enumerators index Params, which readValues fills in the order of fx::paramKeys, so their
// order has to match that list.
enum PitchShiftKey { ShiftSemitones, ShiftCents, ShiftWindow, ShiftMix };
enum PitchCorrectKey { CorrectKey, CorrectScale, CorrectSpeed, CorrectAmount, CorrectMix };

constexpr double twoPi = 6.283185307179586;
constexpr double maxInterval = 120.0; // semitones

// Chromatic, major, natural minor, harmonic minor, dorian, mixolydian,
// major pentatonic, minor pentatonic, blues.
constexpr std::uint32_t masks[9] = { 0xfff, 0xab5, 0x5ad, 0x9ad, 0x6ad, 0x6b5, 0x295, 0x4a9, 0x4e9 };

// Windows beyond this many samples could not be stepped through.
constexpr double maxWindow = 1.0e12;

} // namespace

// ---- CrossfadeShifter ----

CrossfadeShifter::CrossfadeShifter(double sampleRate)
    : lines { DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)), DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)) }
{
}

double CrossfadeShifter::ratio(double semitones) VORN_NONBLOCKING
{
    // The clamp keeps the ratio between 1/1024 and 1024; 12 semitones give 2.
    return std::exp2(std::clamp(semitones, -maxInterval, maxInterval) / 12.0);
}

void CrossfadeShifter::step(float& left, float& right, double window, double increment, double mix) VORN_NONBLOCKING
{
    // The input goes into the lines before the loop below overwrites left and right in place.
    lines[0].push(left);
    lines[1].push(right);
    const double q = (p + 0.5) - std::floor(p + 0.5);
    // The delays run from 1 to window + 1 samples. When p wraps, dA jumps across that whole span,
    // but gA is 0 there.
    const double dA = window * p + 1.0;
    const double dB = window * q + 1.0;
    // Hann gains; q is half a cycle on, so cos(2 pi q) = -cos(2 pi p) and gB = 1 - gA.
    const double gA = 0.5 - 0.5 * std::cos(twoPi * p);
    const double gB = 1.0 - gA;
    float* io[2] = { &left, &right };
    for (int c = 0; c < 2; ++c)
    {
        const double w = double(lines[c].writeIndex());
        const double wet = lines[c].read(w - dA) * gA + lines[c].read(w - dB) * gB;
        *io[c] = static_cast<float>(wet * mix + *io[c] * (1.0 - mix));
    }
    // Each frame changes the delay by window * increment = 1 - ratio samples, so a tap reads ratio
    // samples per frame. An octave up has ratio 2: the delay shrinks by one sample and the read
    // position advances by two. Subtracting the floor also wraps negative phases, so -0.1 becomes
    // 0.9.
    p += increment;
    p -= std::floor(p);
}

// ---- PitchShift ----

void PitchShift::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    // Milliseconds to samples: 50 at 48000 Hz gives 2400. The lower bound keeps the division below
    // away from zero.
    window = std::clamp(values[ShiftWindow] * 0.001 * sampleRate, 16.0, maxWindow);
    const double r = CrossfadeShifter::ratio(values[ShiftSemitones] + values[ShiftCents] / 100.0);
    phaseIncrement = (1.0 - r) / window;
}

void PitchShift::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double mix = values[ShiftMix];
    for (int i = 0; i < count; ++i) shifter.step(left[i], right[i], window, phaseIncrement, mix);
}

// ---- PitchCorrect ----

PitchCorrect::PitchCorrect(double sampleRate)
    : sampleRate(sampleRate),
      analysisRate(sampleRate / 2.0),
      maxLag(static_cast<int>(std::min(600.0, std::floor(analysisRate / 70.0)))),
      minLag(static_cast<int>(std::max(2.0, std::floor(analysisRate / 1000.0)))),
      frameSpan(maxLag + frameLength),
      difference(static_cast<std::size_t>(maxLag + 2), 0.0),
      frame(static_cast<std::size_t>(frameSpan), 0.0),
      blockSums(static_cast<std::size_t>(blocksPerFrame * (maxLag + 1)), 0.0),
      shifter(sampleRate)
{
}

// Fractional indices round to the nearest scale; a NaN or an index outside 0 to 8 falls back to
// chromatic.
std::uint32_t PitchCorrect::scaleMask(double scale) VORN_NONBLOCKING
{
    const double s = std::round(scale);
    return s >= 0.0 && s <= 8.0 ? masks[static_cast<int>(s)] : masks[0];
}

// Scans whole notes upwards from about six semitones below to six above, which reaches an allowed
// note for any mask with a bit set in 0 to 11. The 1e-9 margin makes a later note win only if
// clearly nearer: for note 61 in C major, 60 and 62 are both 1 away and 60 stays. An empty mask
// gives the rounded note.
double PitchCorrect::snap(double note, double key, std::uint32_t allowed) VORN_NONBLOCKING
{
    const double k = std::round(key);
    double target = std::round(note);
    double best = HUGE_VAL;
    for (double n = std::floor(note) - 6.0; n <= std::ceil(note) + 6.0; n += 1.0)
    {
        double pitchClass = std::fmod(n - k, 12.0);
        // fmod keeps the sign of its dividend, so -1 has to become 11 before it is used as a shift
        // count.
        if (pitchClass < 0.0) pitchClass += 12.0;
        const double distance = std::fabs(n - note);
        if ((allowed >> static_cast<int>(pitchClass) & 1u) != 0 && distance < best - 1e-9)
        {
            target = n;
            best = distance;
        }
    }
    return target;
}

// A new key, scale or amount shows only after the next analyse(); the smoothing applies from the
// next sample.
void PitchCorrect::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    mask = scaleMask(values[CorrectScale]);
    window = std::max(16.0, 0.04 * sampleRate);
    smoothing = 1.0 - timeCoef(values[CorrectSpeed], sampleRate); // 1: instant
}

// The last block reads up to x[frameLength - 1 + maxLag], exactly the end of the frame. The loop
// needs hop to be a multiple of 4, and sums[0] is left unwritten.
void PitchCorrect::blockDifferences(const double* x, int block, double* sums) const VORN_NONBLOCKING
{
    const double* a = x + block * hop;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const double* b = a + lag;
        // Four partial sums keep the adds independent.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int i = 0; i < hop; i += 4)
        {
            const double e0 = a[i] - b[i], e1 = a[i + 1] - b[i + 1], e2 = a[i + 2] - b[i + 2], e3 = a[i + 3] - b[i + 3];
            s0 += e0 * e0;
            s1 += e1 * e1;
            s2 += e2 * e2;
            s3 += e3 * e3;
        }
        sums[lag] = (s0 + s1) + (s2 + s3);
    }
}

void PitchCorrect::analyse() VORN_NONBLOCKING
{
    // process() calls this only once written has reached frameSpan, so start is never negative.
    // frameSpan is at most 600 + 384 = 984, well within the ring.
    const std::int64_t start = written - frameSpan;
    for (int i = 0; i < frameSpan; ++i) frame[std::size_t(i)] = ring[std::size_t((start + i) % ringSize)];
    const double* x = frame.data();

    double power = 0.0;
    for (int i = 0; i < frameLength; ++i) power += x[i] * x[i];
    // A mean square below 1e-6, an RMS of 0.001, counts as silence and lets the correction glide
    // back to 0.
    if (power / frameLength < 0.000001)
    {
        correction = 0.0;
        blockSumsValid = false; // the block entering now is not summed
        return;
    }

    // Block sums: only the newest block is new when the previous analysis
    // ran one hop ago; otherwise all of them.
    const std::size_t rowLength = std::size_t(maxLag + 1);
    double* rows[blocksPerFrame];
    if (blockSumsValid)
    {
        // Advancing newestRow lands on the row of the block that has just left the frame, which is
        // then overwritten.
        newestRow = (newestRow + 1) % blocksPerFrame;
        blockDifferences(x, blocksPerFrame - 1, &blockSums[std::size_t(newestRow) * rowLength]);
    }
    // Orders the rows from oldest to newest: with newestRow 0 they are 1, 2, 0.
    for (int b = 0; b < blocksPerFrame; ++b)
        rows[b] = &blockSums[std::size_t((newestRow + 1 + b) % blocksPerFrame) * rowLength];
    if (!blockSumsValid)
        for (int b = 0; b < blocksPerFrame; ++b) blockDifferences(x, b, rows[b]);
    blockSumsValid = true;

    // Cumulative-mean-normalised difference function.
    static_assert(blocksPerFrame == 3, "the sum below adds three blocks");
    const auto squaredDifference = [&rows](int lag) VORN_NONBLOCKING { return (rows[0][lag] + rows[1][lag]) + rows[2][lag]; };
    double running = 0.0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const double d = squaredDifference(lag);
        running += d;
        // This divides d by its mean over lags 1 to lag, so the threshold below doesn't depend on
        // level. A zero sum gives 1, so a constant signal isn't taken as periodic.
        difference[std::size_t(lag)] = running > 0.0 ? lag * d / running : 1.0;
    }

    // Taking the first dip below 0.15, rather than the deepest, favours the true period over its
    // multiples, which would read as lower octaves. The walk downhill then finds the bottom of
    // that dip.
    int lag = minLag;
    while (lag < maxLag && !(difference[std::size_t(lag)] < 0.15)) ++lag;
    // No dip means no clear pitch. The block sums stay valid here, because they were completed
    // above.
    if (lag >= maxLag)
    {
        correction = 0.0;
        return;
    }
    while (lag + 1 < maxLag && difference[std::size_t(lag + 1)] < difference[std::size_t(lag)]) ++lag;

    // The period lies between whole lags: a parabola through the squared
    // differences around the minimum finds it. The normalised function is
    // not used here, because its factor lag / running tilts the parabola:
    // at low rates, where a period spans only a few lags, that tilt alone
    // moved the estimate by half a semitone.
    const double before = squaredDifference(lag - 1), at = squaredDifference(lag), after = squaredDifference(lag + 1);
    // minLag is at least 2 and lag stays below maxLag, so both neighbours exist. Differences 4, 1,
    // 2 give den 4 and an offset of 0.25 towards the smaller neighbour.
    const double den = before - 2.0 * at + after;
    // A vertex beyond the neighbours is no refinement.
    const double offset = std::fabs(den) > 1e-12 ? std::clamp((before - after) * 0.5 / den, -1.0, 1.0) : 0.0;

    const double frequency = analysisRate / (lag + offset);
    const double note = 12.0 * std::log2(frequency / 440.0) + 69.0;
    const double target = snap(note, values[CorrectKey], mask);
    correction = std::clamp((target - note) * values[CorrectAmount], -maxInterval, maxInterval);
}

void PitchCorrect::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double mix = values[CorrectMix];
    for (int i = 0; i < count; ++i)
    {
        // Averages both channels, then each two successive frames, into one half-rate sample. The
        // partial sum and count outlive the call, so buffer sizes don't affect the result.
        decimationSum += (double(left[i]) + double(right[i])) / 2.0;
        if (++decimationCount == 2)
        {
            ring[std::size_t(written % ringSize)] = decimationSum * 0.5;
            ++written;
            decimationCount = 0;
            decimationSum = 0.0;
            // hopCount keeps rising until the first frame is full; after that, analyses are
            // exactly hop ring samples apart, which the reuse of block sums relies on.
            if (++hopCount >= hop && written >= frameSpan)
            {
                hopCount = 0;
                analyse();
            }
        }
        // Smoothing runs at the full input rate, so a new target doesn't step the pitch unless
        // smoothing is 1.
        smoothed += (correction - smoothed) * smoothing;
        const double r = CrossfadeShifter::ratio(smoothed);
        shifter.step(left[i], right[i], window, (1.0 - r) / window, mix);
    }
}

} // namespace vorn::fx
