#include "fx/Modulation.h"

#include <algorithm>
#include <cmath>

#include "fx/Decibels.h"
#include "fx/ParamIndex.h"
#include "fx/SafeValues.h"

namespace vorn::fx {
namespace {

enum ModulatedDelayKey { ModRate, ModDepth, ModThird, ModMix }; // third: chorus delay, flanger feedback
enum PhaserKey { PhaserRate, PhaserDepth, PhaserFeedback, PhaserMix };
enum TremoloKey { TremoloRate, TremoloDepth, TremoloShape, TremoloPan };
enum VibratoKey { VibratoRate, VibratoDepth, VibratoMix };
enum RingmodKey { RingFrequency, RingMix };
enum TranceGateKey { GateDivision, GateDuty, GateDepth, GateSmooth };

constexpr double pi = 3.141592653589793;

// Step length in beats by "division": 1/4, 1/8, 1/8 triplet, 1/16, 1/16 triplet, 1/32.
constexpr double gateBeats[6] = { 1.0, 0.5, 0.3333333333333333, 0.25, 0.16666666666666666, 0.125 };

// The oscillator for the left channel and, a quarter cycle ahead, for the
// right one: sin and cos of the same angle, which the compiler computes in
// one call.
struct Quadrature
{
    double left, right;
    explicit Quadrature(const Lfo& lfo) VORN_NONBLOCKING
        : left(std::sin(6.283185307179586 * lfo.phase)), right(std::cos(6.283185307179586 * lfo.phase))
    {
    }
    double operator[](int channel) const VORN_NONBLOCKING { return channel == 0 ? left : right; }
};

// Mixes a processed sample into the dry one.
inline double blend(double dry, double wet, double mix) VORN_NONBLOCKING { return dry * (1.0 - mix) + wet * mix; }

} // namespace

// ---- ModulatedDelay ----

ModulatedDelay::ModulatedDelay(double sampleRate, bool flanger)
    : sampleRate(sampleRate), flanger(flanger),
      lines { DelayLine(DelayLine::lengthFor(0.06, sampleRate)), DelayLine(DelayLine::lengthFor(0.06, sampleRate)) }
{
}

void ModulatedDelay::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    lfo.setRate(values[ModRate], sampleRate);
}

void ModulatedDelay::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double depthSamples = values[ModDepth] * 0.001 * sampleRate;
    const double base = flanger ? 0.001 * sampleRate : values[ModThird] * 0.001 * sampleRate;
    const double feedback = flanger ? loopFeedback(values[ModThird]) : 0.0;
    const double mix = values[ModMix];
    for (int i = 0; i < count; ++i)
    {
        const Quadrature sine(lfo);
        float* io[2] = { left + i, right + i };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double d = (0.5 * sine[c] + 0.5) * depthSamples + base;
            const double echo = lines[c].read(double(lines[c].writeIndex()) - std::max(d, 1.0));
            lines[c].push(static_cast<float>(feedback * echo + x));
            *io[c] = static_cast<float>(blend(x, echo, mix));
        }
        lfo.advance();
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
    const double octaves = values[PhaserDepth] * 4.0;
    const double feedback = loopFeedback(values[PhaserFeedback]);
    const double mix = values[PhaserMix];
    const double top = 0.45 * sampleRate;
    for (int i = 0; i < count; ++i)
    {
        const Quadrature sine(lfo);
        float* io[2] = { left + i, right + i };
        for (int c = 0; c < 2; ++c)
        {
            const double in = *io[c];
            const double f = std::min(200.0 * std::exp2((0.5 * sine[c] + 0.5) * octaves), top);
            const double t = std::tan(pi * f / sampleRate);
            const double a = (t - 1.0) / (t + 1.0);
            double x = in + lastWet[c] * feedback;
            for (double& s : stages[c])
            {
                const double y = a * x + s;
                s = x - a * y;
                x = y;
            }
            lastWet[c] = x;
            *io[c] = static_cast<float>(x * mix * 0.5 + in * (1.0 - 0.5 * mix));
        }
        lfo.advance();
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
    const bool square = values[TremoloShape] == 1.0;
    const bool pan = values[TremoloPan] != 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double s = lfo.sine();
        double gl, gr;
        if (square)
        {
            gl = s >= 0.0 ? 1.0 : 1.0 - depth;
            gr = pan ? (s >= 0.0 ? 1.0 - depth : 1.0) : gl;
        }
        else
        {
            gl = 1.0 - (0.5 - 0.5 * s) * depth;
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
      lines { DelayLine(DelayLine::lengthFor(0.02, sampleRate)), DelayLine(DelayLine::lengthFor(0.02, sampleRate)) }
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
        const double d = 1.0 + depthSamples * (0.5 * lfo.sine() + 0.5);
        float* io[2] = { left + i, right + i };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            lines[c].push(*io[c]);
            const double r = lines[c].read(double(lines[c].writeIndex()) - d);
            *io[c] = static_cast<float>(blend(x, r, mix));
        }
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
        left[i] = static_cast<float>(blend(left[i], left[i] * s, mix));
        right[i] = static_cast<float>(blend(right[i], right[i] * s, mix));
        lfo.advance();
    }
}

// ---- TranceGate ----

void TranceGate::setParams(const Params& newValues, double tempo) VORN_NONBLOCKING
{
    values = newValues;
    const int k = truncatedIndex(values[GateDivision], 0, 5, -1);
    // A tempo of 0 or below would give an endless or negative step.
    const double seconds = tempo > 0.0 ? (k >= 0 ? gateBeats[k] : 0.25) * 60.0 / tempo : 0.0;
    stepSamples = std::max(8.0, seconds * sampleRate);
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
        const double target = position / stepSamples >= duty ? closed : 1.0;
        const double coef = gain < target ? riseCoef : fallCoef;
        position += 1.0;
        gain = gain * coef + (1.0 - coef) * target;
        left[i] = static_cast<float>(left[i] * gain);
        right[i] = static_cast<float>(right[i] * gain);
        if (position >= stepSamples) position -= stepSamples;
    }
}

} // namespace vorn::fx
