/*
 * Changes a stereo signal in place under an oscillator or, for TranceGate, a step counter. Each
 * setParams() copies the values and derives rates or coefficients; process() reads the rest from
 * that copy when a block begins, while phases, delay lines and filter states carry on from the
 * block before. The two share plain members, so calls on one instance must not overlap.
 * ModulatedDelay and Phaser take their oscillator values in chunks, the others work frame by
 * frame. Key inputs are ignored throughout.
 */
#include "fx/Modulation.h"

#include <algorithm>
#include <cmath>

#include "fx/Decibels.h"
#include "fx/ParamIndex.h"
#include "fx/SafeValues.h"
#include "fx/VectorMath.h"

namespace vorn::fx {
namespace {

// These enums index the values array and must keep the order of the keys in the factory's table.
enum ModulatedDelayKey { ModRate, ModDepth, ModThird, ModMix }; // third: chorus delay, flanger feedback
enum PhaserKey { PhaserRate, PhaserDepth, PhaserFeedback, PhaserMix };
enum TremoloKey { TremoloRate, TremoloDepth, TremoloShape, TremoloPan };
enum VibratoKey { VibratoRate, VibratoDepth, VibratoMix };
enum RingmodKey { RingFrequency, RingMix };
enum TranceGateKey { GateDivision, GateDuty, GateDepth, GateSmooth };

constexpr double pi = 3.141592653589793;

// Step length in beats by "division": 1/4, 1/8, 1/8 triplet, 1/16, 1/16 triplet, 1/32.
constexpr double gateBeats[6] = { 1.0, 0.5, 0.3333333333333333, 0.25, 0.16666666666666666, 0.125 };

// Frames whose oscillator values are computed together.
constexpr int chunkFrames = 64;

// The oscillator over the next `count` frames (at most chunkFrames) for the
// left channel and, a quarter cycle ahead, for the right one: sin and cos of
// the same angles.
struct Quadrature
{
    double channel[2][chunkFrames];
    Quadrature(Lfo& lfo, int count) VORN_NONBLOCKING
    {
        lfo.takeAngles(channel[0], count);
        // The angles lie in channel[0], so the cosines must be taken before the sines overwrite
        // them. A cosine is the sine a quarter cycle ahead.
        cosArray(channel[0], channel[1], count);
        sinArray(channel[0], channel[0], count);
    }
};

// Mixes a processed sample into the dry one.
inline double blend(double dry, double wet, double mix) VORN_NONBLOCKING { return dry * (1.0 - mix) + wet * mix; }

} // namespace

// ---- ModulatedDelay ----

ModulatedDelay::ModulatedDelay(double sampleRate, bool flanger)
    : sampleRate(sampleRate), flanger(flanger),
      lines { DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)), DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)) }
{
}

void ModulatedDelay::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    // Only the increment changes; the phase runs on, so a new rate causes no jump in the sweep.
    lfo.setRate(values[ModRate], sampleRate);
}

void ModulatedDelay::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    // Milliseconds to samples: a depth of 2 at 48000 Hz gives 96.
    const double depthSamples = values[ModDepth] * 0.001 * sampleRate;
    const double base = flanger ? 0.001 * sampleRate : values[ModThird] * 0.001 * sampleRate;
    const double feedback = flanger ? loopFeedback(values[ModThird]) : 0.0;
    const double mix = values[ModMix];
    // Chunks whose echoes all come from before the chunk: each channel then
    // reads all of them, mixes and writes, with the results of frame by frame.
    const int chunk = lines[0].readAheadFrames(std::max(1.0, base + std::min(0.0, depthSamples)),
                                               std::max(1.0, base + std::max(0.0, depthSamples)), chunkFrames);
    for (int start = 0; start < count; start += chunk)
    {
        const int n = std::min(chunk, count - start);
        const Quadrature sine(lfo, n);
        // The channels share nothing but the oscillator: each runs through the chunk in turn.
        for (int c = 0; c < 2; ++c)
        {
            double delays[chunkFrames];
            float echoes[chunkFrames], written[chunkFrames];
            // Maps the sine from -1..1 to 0..1, so the delay sweeps from base to base + depth:
            // with base 48 and depth 96, a sine of 0 gives 96 samples. The floor of 1 keeps the
            // read behind the newest sample.
            for (int i = 0; i < n; ++i) delays[i] = std::max((0.5 * sine.channel[c][i] + 0.5) * depthSamples + base, 1.0);
            lines[c].readAhead(delays, echoes, n);
            float* io = (c == 0 ? left : right) + start;
            for (int i = 0; i < n; ++i)
            {
                const double x = io[i];
                const double echo = echoes[i];
                // The line stores the input plus the returned echo, so flanger echoes recirculate;
                // with the chorus's feedback of 0 it stores the input alone.
                written[i] = static_cast<float>(feedback * echo + x);
                io[i] = static_cast<float>(blend(x, echo, mix));
            }
            lines[c].pushAll(written, n);
        }
    }
}

// ---- Phaser ----

void Phaser::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    lfo.setRate(values[PhaserRate], sampleRate);
}

void Phaser::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    // Depth 1 spans four octaves, so the corner moves between 200 and 3200 Hz.
    const double octaves = values[PhaserDepth] * 4.0;
    const double feedback = loopFeedback(values[PhaserFeedback]);
    const double mix = values[PhaserMix];
    // Holds the tangent's argument to 0.45 pi, short of its pole at pi / 2.
    const double top = 0.45 * sampleRate;
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        const Quadrature sine(lfo, n);
        // All-pass coefficients of the chunk: corner 200 Hz .. 200 x 2^octaves, then the prewarped tangent.
        double coefficient[2][chunkFrames];
        for (int c = 0; c < 2; ++c)
        {
            double* k = coefficient[c];
            for (int i = 0; i < n; ++i) k[i] = (0.5 * sine.channel[c][i] + 0.5) * octaves;
            exp2Array(k, k, n);
            for (int i = 0; i < n; ++i) k[i] = pi * std::min(200.0 * k[i], top) / sampleRate;
            tanArray(k, k, n);
            // A corner at a quarter of the sample rate has tangent 1 and coefficient 0; 200 Hz at
            // 48000 Hz gives about -0.974.
            for (int i = 0; i < n; ++i) k[i] = (k[i] - 1.0) / (k[i] + 1.0);
        }
        // Both channels in one pass: their all-pass chains are independent, so
        // the processor overlaps them. The states are copied in and out so that
        // the compiler can keep them in registers through the chunk.
        float* io[2] = { left + start, right + start };
        auto state = stages;
        auto wet = lastWet;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const double in = io[c][i];
                const double a = coefficient[c][i];
                // Feedback takes the last stage's output from the previous frame, since this
                // frame's is not known yet.
                double x = in + wet[c] * feedback;
                for (double& s : state[c])
                {
                    const double y = a * x + s;
                    // One state per stage suffices: it holds x - a * y for the next frame, and
                    // must be set before x becomes the next stage's input.
                    s = x - a * y;
                    x = y;
                }
                wet[c] = x;
                // Full mix is half dry and half wet, the equal sum in which phase shifts cancel
                // most strongly; mix 0 leaves the input alone.
                io[c][i] = static_cast<float>(x * mix * 0.5 + in * (1.0 - 0.5 * mix));
            }
        stages = state;
        lastWet = wet;
    }
}

// ---- Tremolo ----

void Tremolo::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    lfo.setRate(values[TremoloRate], sampleRate);
}

void Tremolo::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double depth = values[TremoloDepth];
    // Only exactly 1 selects the square; other values give the sine.
    const bool square = values[TremoloShape] == 1.0;
    const bool pan = values[TremoloPan] != 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double s = lfo.sine();
        double gl, gr;
        if (square)
        {
            gl = s >= 0.0 ? 1.0 : 1.0 - depth;
            // With pan the sides swap: at depth 0.6 one channel has gain 1 while the other has
            // 0.4.
            gr = pan ? (s >= 0.0 ? 1.0 - depth : 1.0) : gl;
        }
        else
        {
            gl = 1.0 - (0.5 - 0.5 * s) * depth;
            // The right gain mirrors the left, so the two sum to 2 - depth at every phase.
            gr = pan ? 1.0 - (0.5 + 0.5 * s) * depth : gl;
        }
        left[i] = static_cast<float>(left[i] * gl);
        right[i] = static_cast<float>(right[i] * gr);
        lfo.advance();
    }
}

// ---- Vibrato ----

Vibrato::Vibrato(double sampleRate)
    : sampleRate(sampleRate),
      lines { DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)), DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)) }
{
}

void Vibrato::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    lfo.setRate(values[VibratoRate], sampleRate);
}

void Vibrato::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double depthSamples = values[VibratoDepth] * 0.001 * sampleRate;
    const double mix = values[VibratoMix];
    for (int i = 0; i < count; ++i)
    {
        // Sweeps from 1 to 1 + depthSamples: 2 ms at 48000 Hz reaches 97 samples.
        const double d = 1.0 + depthSamples * (0.5 * lfo.sine() + 0.5);
        float* io[2] = { left + i, right + i };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            lines[c].push(*io[c]);
            // The write index is read after the push, so d counts from a line that already holds
            // this frame.
            const double r = lines[c].read(double(lines[c].writeIndex()) - d);
            *io[c] = static_cast<float>(blend(x, r, mix));
        }
        // Once per frame, after both channels, so that they share one delay and wobble in step.
        lfo.advance();
    }
}

// ---- Ringmod ----

void Ringmod::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    lfo.setRate(values[RingFrequency], sampleRate);
}

void Ringmod::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double mix = values[RingMix];
    for (int i = 0; i < count; ++i)
    {
        const double s = lfo.sine();
        // Amounts to a gain of 1 - mix + s * mix: 0 to 1 at mix 0.5, and -1 to 1 at mix 1.
        left[i] = static_cast<float>(blend(left[i], left[i] * s, mix));
        right[i] = static_cast<float>(blend(right[i], right[i] * s, mix));
        lfo.advance();
    }
}

// ---- TranceGate ----

void TranceGate::setParams(const Params& newValues, double tempo) VORN_NONBLOCKING
{
    values = newValues;
    // A k of -1 means no table entry and falls back to a quarter of a beat below.
    const int k = truncatedIndex(values[GateDivision], 0, 5, -1);
    // A tempo of 0 or below would give an endless or negative step.
    const double seconds = tempo > 0.0 ? (k >= 0 ? gateBeats[k] : 0.25) * 60.0 / tempo : 0.0;
    // Division 3 at tempo 120 and 48000 Hz gives 0.125 s, or 6000 samples. The floor of 8 also
    // covers a tempo of 0 and keeps the divisor in process() above zero.
    stepSamples = std::max(8.0, seconds * sampleRate);
    // Opening uses 0.3 of the closing time: a smooth of 10 gives 3 ms up and 10 ms down.
    const double riseMs = values[GateSmooth] * 0.3;
    riseCoef = timeCoef(riseMs, sampleRate);
    fallCoef = timeCoef(values[GateSmooth], sampleRate);
}

void TranceGate::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double duty = values[GateDuty];
    const double closed = 1.0 - values[GateDepth];
    for (int i = 0; i < count; ++i)
    {
        // With duty 0.5 and a step of 6000, positions 0 to 2999 are open and 3000 to 5999 closed.
        const double target = position / stepSamples >= duty ? closed : 1.0;
        const double coef = gain < target ? riseCoef : fallCoef;
        position += 1.0;
        // Moves the gain part of the way to the target each frame, more slowly the nearer coef is
        // to 1. The gain starts at 0, so a new gate fades in.
        gain = gain * coef + (1.0 - coef) * target;
        left[i] = static_cast<float>(left[i] * gain);
        right[i] = static_cast<float>(right[i] * gain);
        // Subtracting keeps the fraction, so steps of uneven length do not drift: a step of 5512.5
        // wraps at 5513 to 0.5.
        if (position >= stepSamples) position -= stepSamples;
    }
}

} // namespace vorn::fx
