// Chorus, phaser, saturation, tape echo, distortion, lofi, exciter, clipper,
// the expander and the transient shaper compute their sines, tangents, tanh,
// log and exp values several frames at a time through the vector math
// library; delay and tape echo read their two delay lines together and group
// their tone filters' sums, the filter advances its states as one matrix
// step, and the reverb and the bit crusher run whole chunks through each
// line or hold, for speed. Each is compared here with a reference written
// the slow, direct way: frame by frame, one scalar call per value, exactly
// as the formulas read.
#include "EffectHarness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fx/Biquad.h"
#include "fx/Decibels.h"
#include "fx/DelayLine.h"
#include "fx/Delays.h"
#include "fx/Distortion.h"

namespace vorn::fx::test {
namespace {

// Phases here count whole cycles from 0 to 1, so each sine multiplies its phase by this.
constexpr double twoPi = 6.283185307179586;

// The oscillator rule: one subtraction of 1 when the phase reaches 1.
void advance(double& phase, double increment)
{
    // One subtraction is enough only while the increment is at most 1, meaning an LFO no faster
    // than the sample rate. The phase then stays at or above 0 and below 1.
    phase += increment;
    if (phase >= 1.0) phase -= 1.0;
}

// Each channel reads its own line at a distance swept by a sine, with the right channel a quarter
// cycle ahead. Only the input is written to the lines, so there are no repeats.
Stereo chorusReference(const Stereo& in, double rateHz, double depthMs, double delayMs, double mix)
{
    Stereo out = in;
    // 0.06 s is 2880 samples, well beyond the longest sweep among the cases, 1 + 20 ms or 1008
    // samples.
    DelayLine lines[2] { DelayLine(DelayLine::lengthFor(0.06, rate)), DelayLine(DelayLine::lengthFor(0.06, rate)) };
    double phase = 0.0;
    const double depth = depthMs * 0.001 * rate, base = delayMs * 0.001 * rate;
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            // The sine is mapped to 0..1 before scaling, so the delay runs from base to base +
            // depth. With a delay of 15 ms and a depth of 3 ms that is 720 to 864 samples.
            const double d = (0.5 * std::sin(twoPi * (phase + 0.25 * c)) + 0.5) * depth + base;
            // The read comes before the push, so the newest sample available is one frame old. A
            // distance below 1 would reach towards the slot that this frame has not written yet,
            // hence the minimum.
            const double echo = lines[c].read(double(lines[c].writeIndex()) - std::max(d, 1.0));
            lines[c].push(static_cast<float>(x));
            *io[c] = static_cast<float>(x * (1.0 - mix) + mix * echo);
        }
        // Advanced once per frame, after both channels, so that they share one phase and stay a
        // quarter cycle apart.
        advance(phase, rateHz / rate);
    }
    return out;
}

// Six first-order all-passes in series shift the phase of the signal, and adding the dry signal
// turns the shift into moving notches. Their corner frequency follows the LFO and is worked out
// anew for each frame and channel.
Stereo phaserReference(const Stereo& in, double rateHz, double depth, double feedback, double mix)
{
    Stereo out = in;
    double phase = 0.0, lastWet[2] = { 0.0, 0.0 }, stages[2][6] = {};
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x0 = *io[c];
            // The sweep is even in octaves: it starts at 200 Hz and spans 4 * depth octaves, so
            // depth 1 reaches 200 * 16 = 3200 Hz. The cap at 0.45 of the rate keeps the tangent
            // below away from its pole at half the rate.
            const double f = std::min(200.0 * std::exp2((0.5 * std::sin(twoPi * (phase + 0.25 * c)) + 0.5) * depth * 4.0), 0.45 * rate);
            const double t = std::tan(3.141592653589793 * f / rate);
            const double a = (t - 1.0) / (t + 1.0);
            // The feedback is the all-pass output of the previous frame, kept per channel, because
            // this frame's output is not known yet.
            double x = x0 + lastWet[c] * feedback;
            for (double& s : stages[c])
            {
                // With a single state per stage this has a gain of 1 at all frequencies and alters
                // only the phase. The state update needs the new y, so the order of these lines
                // matters.
                const double y = a * x + s;
                s = x - a * y;
                x = y;
            }
            // Stored before mixing, so the dry signal does not leak into the feedback. At full mix
            // the output is half wet and half dry, since the all-passes alone would leave the
            // spectrum flat.
            lastWet[c] = x;
            *io[c] = static_cast<float>(x * mix * 0.5 + x0 * (1.0 - 0.5 * mix));
        }
        advance(phase, rateHz / rate);
    }
    return out;
}

// The input is driven and offset into a tanh, then low-passed, high-passed at 15 Hz, mixed with
// the dry signal and scaled. Each channel has its own pair of filters because they carry state
// from frame to frame.
Stereo saturationReference(const Stereo& in, double driveDb, double bias, double toneHz, double mix, double outputDb)
{
    Stereo out = in;
    const double drive = std::pow(10.0, driveDb / 20.0), output = std::pow(10.0, outputDb / 20.0);
    Biquad tone[2], dcBlock[2];
    for (int c = 0; c < 2; ++c)
    {
        tone[c].design(LowPass, toneHz, 0.7071, 0.0, rate);
        // The bias bends the two halves of a wave differently, which creates a constant offset
        // that changes with level. This high-pass takes it out.
        dcBlock[c].design(HighPass, 15.0, 0.7071, 0.0, rate);
        // A tone of 19999 Hz or more switches the filter off, so the case with 20000 covers the
        // path without it.
        tone[c].enabled = toneHz < 19999.0;
        dcBlock[c].enabled = true;
    }
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            // Subtracting tanh(bias) makes silence come out as exactly 0. With a bias of 0.3 the
            // offset would otherwise be about 0.29, and the high-pass would turn it into a thump
            // at the start.
            const double y = dcBlock[c].process(tone[c].process(std::tanh(drive * x + bias) - std::tanh(bias)));
            *io[c] = static_cast<float>((x * (1.0 - mix) + y * mix) * output);
        }
    }
    return out;
}

// Two lines are read at a whole number of samples, and their low-passed echoes feed the next
// writes, either into the same line or crossed over for ping-pong.
Stereo delayReference(const Stereo& in, double timeMs, double feedback, double mix, bool pingPong, double toneHz)
{
    Stereo out = in;
    DelayLine lines[2] { DelayLine(DelayLine::lengthFor(4.1, rate)), DelayLine(DelayLine::lengthFor(4.1, rate)) };
    Biquad tone[2];
    for (Biquad& section : tone)
    {
        section.design(LowPass, toneHz, 0.7071, 0.0, rate);
        section.enabled = toneHz < 19999.0;
    }
    // Rounded to the nearest sample and then limited: 7 ms is 336 samples, 0.02 ms is 0.96 and
    // becomes 1, and four seconds, 192000 samples, is the most. The 4.1 s lines leave room beyond
    // that.
    const double delay = std::clamp(std::floor(timeMs * 0.001 * rate + 0.5), 1.0, std::floor(4.0 * rate));
    for (int i = 0; i < in.frames(); ++i)
    {
        const double l = out.left[i], r = out.right[i];
        // Both echoes are read before either line is written, because with ping-pong each write
        // needs the echo of the other line.
        const double el = lines[0].read(double(lines[0].writeIndex()) - delay);
        const double er = lines[1].read(double(lines[1].writeIndex()) - delay);
        const double fl = tone[0].process(el), fr = tone[1].process(er);
        // Ping-pong puts the mono sum into the left line only. The right line then receives
        // nothing but the left echo, so the repeats alternate between the sides.
        lines[0].push(static_cast<float>(pingPong ? 0.5 * l + 0.5 * r + fr * feedback : l + fl * feedback));
        lines[1].push(static_cast<float>(pingPong ? fl * feedback : r + fr * feedback));
        // The output takes the unfiltered echo. The tone filter sits only in the feedback path, so
        // each further repeat is darker than the last.
        out.left[i] = static_cast<float>(l * (1.0 - mix) + el * mix);
        out.right[i] = static_cast<float>(r * (1.0 - mix) + er * mix);
    }
    return out;
}

// Differs from the plain delay in three ways: the delay may be fractional and moves with the wow,
// the tone filter shapes the echo that is heard as well as the one fed back, and the feedback
// passes through a tanh.
Stereo tapeEchoReference(const Stereo& in, double timeMs, double feedback, double wowMs, double wowRate, double toneHz, double driveDb, double mix)
{
    Stereo out = in;
    DelayLine lines[2] { DelayLine(DelayLine::lengthFor(2.1, rate)), DelayLine(DelayLine::lengthFor(2.1, rate)) };
    Biquad tone[2];
    for (Biquad& section : tone)
    {
        section.design(LowPass, toneHz, 0.7071, 0.0, rate);
        // No bypass at high tone settings here, unlike the other effects with a tone control, so
        // even 20000 Hz goes through the filter.
        section.enabled = true;
    }
    // Not rounded, so 0.052 ms stays 2.496 samples and is read between stored values. The range is
    // two samples to two seconds.
    const double delay = std::clamp(timeMs * 0.001 * rate, 2.0, 2.0 * rate);
    const double drive = std::pow(10.0, driveDb / 20.0), wowDepth = wowMs * 0.001 * rate;
    double phase = 0.0;
    for (int i = 0; i < in.frames(); ++i)
    {
        double d = delay + wowDepth * std::sin(twoPi * phase);
        // Deep wow can swing below the minimum: 2 ms of wow is 96 samples either side of a delay
        // of 2.88. Written as a negated comparison, the test also turns a NaN into 2.
        if (!(d > 2.0)) d = 2.0;
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double echo = tone[c].process(lines[c].read(double(lines[c].writeIndex()) - d));
            // Dividing by the drive keeps quiet feedback near its plain level while loud feedback
            // is held within 1 / drive. At 6 dB the drive is about 2, so no more than about 0.5
            // re-enters, whatever the feedback setting.
            lines[c].push(static_cast<float>(x + std::tanh(feedback * echo * drive) / drive));
            *io[c] = static_cast<float>(x * (1.0 - mix) + echo * mix);
        }
        advance(phase, wowRate / rate);
    }
    return out;
}

// Covers only the tanh curve. The tone filter runs after the curve, where it can soften the
// harmonics the curve adds, and the output gain scales dry and wet alike.
Stereo distortionReference(const Stereo& in, double driveDb, double toneHz, double mix, double outputDb)
{
    Stereo out = in;
    const double drive = std::pow(10.0, driveDb / 20.0), output = std::pow(10.0, outputDb / 20.0);
    Biquad tone[2];
    for (Biquad& section : tone)
    {
        section.design(LowPass, toneHz, 0.7071, 0.0, rate);
        section.enabled = toneHz < 19999.0;
    }
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double y = tone[c].process(std::tanh(x * drive));
            *io[c] = static_cast<float>((y * mix + x * (1.0 - mix)) * output);
        }
    }
    return out;
}

// The signal is narrowed by a high-pass and a low-pass, saturated, given noise and mixed. Both
// filters stay on at any setting, so 10 Hz and 20000 Hz still count.
Stereo lofiReference(const Stereo& in, double lowCut, double highCut, double driveDb, double noiseDb, double mix)
{
    Stereo out = in;
    const double drive = std::pow(10.0, driveDb / 20.0), noiseGain = std::pow(10.0, noiseDb / 20.0);
    Biquad highPass[2], lowPass[2];
    for (int c = 0; c < 2; ++c)
    {
        highPass[c].design(HighPass, lowCut, 0.7071, 0.0, rate);
        lowPass[c].design(LowPass, highCut, 0.7071, 0.0, rate);
        highPass[c].enabled = lowPass[c].enabled = true;
    }
    for (int i = 0; i < in.frames(); ++i)
    {
        // The noise is looked up by frame number and shared by both channels, so the comparison
        // holds only if the effect counts from 0 at its first frame. A level of -40 dB is a gain
        // of 0.01.
        const double noise = Lofi::noiseAt(std::uint32_t(i)) * noiseGain;
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            // Dividing by tanh(drive) makes a filtered sample of 1.0 come out at 1.0 for any
            // drive. The noise is added afterwards, so it is not saturated.
            const double y = std::tanh(lowPass[c].process(highPass[c].process(x)) * drive) / std::tanh(drive) + noise;
            *io[c] = static_cast<float>(x * (1.0 - mix) + y * mix);
        }
    }
    return out;
}

// The band above the cutoff is distorted and added on top of the untouched input, with no dry/wet
// balance. The second high-pass removes the low frequencies that the tanh creates from the high
// ones.
Stereo exciterReference(const Stereo& in, double frequency, double driveDb, double amount)
{
    Stereo out = in;
    const double drive = std::pow(10.0, driveDb / 20.0);
    Biquad pre[2], post[2];
    for (int c = 0; c < 2; ++c)
    {
        pre[c].design(HighPass, frequency, 0.7071, 0.0, rate);
        post[c].design(HighPass, frequency, 0.7071, 0.0, rate);
        pre[c].enabled = post[c].enabled = true;
    }
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            *io[c] = static_cast<float>(x + post[c].process(std::tanh(pre[c].process(x) * drive)) * amount);
        }
    }
    return out;
}

// Samples are scaled so that the ceiling is 1, bent or clipped there, and scaled back. There is no
// state, so each channel can be run in full on its own.
Stereo clipperReference(const Stereo& in, double gainDb, double ceilingDb, double softness, double outputDb)
{
    Stereo out = in;
    const double gain = std::pow(10.0, gainDb / 20.0), ceiling = std::pow(10.0, ceilingDb / 20.0), output = std::pow(10.0, outputDb / 20.0);
    // The knee starts here, as a share of the ceiling: a softness of 0.3 leaves everything up to
    // 0.7 straight.
    const double k = 1.0 - softness;
    for (float* channel : { out.left.data(), out.right.data() })
        for (int i = 0; i < in.frames(); ++i)
        {
            // Above the knee, tanh approaches the ceiling without passing it: with softness 0.3, y
            // = 1 gives 0.7 + 0.3 * tanh(1) = 0.93. The hard clip for tiny softness also avoids
            // dividing by 0.
            double y = channel[i] * gain / ceiling;
            if (softness <= 0.001)
                y = std::clamp(y, -1.0, 1.0);
            else if (std::fabs(y) > k)
                y = std::copysign(k + softness * std::tanh((std::fabs(y) - k) / softness), y);
            channel[i] = static_cast<float>(y * ceiling * output);
        }
    return out;
}

// Two envelopes follow the same peak, one with a 1 ms attack and one with 30 ms. Their gap is wide
// at an onset and closes as the sound holds, and it steers the gain between the attack and sustain
// settings.
Stereo transientReference(const Stereo& in, double attackDb, double sustainDb, double outputDb)
{
    Stereo out = in;
    // A coefficient of exp(-1 / samples) closes all but 37 percent of a gap in that many samples:
    // 1 ms is 48 samples and gives 0.979 per frame.
    const double fastAttack = std::exp(-1.0 / (0.001 * rate)), slowAttack = std::exp(-1.0 / (0.030 * rate));
    const double release = std::exp(-1.0 / (0.080 * rate)), output = std::pow(10.0, outputDb / 20.0);
    double fast = 0.0, slow = 0.0;
    for (int i = 0; i < in.frames(); ++i)
    {
        // The louder channel drives one gain for both, so the stereo balance does not shift.
        const double peak = std::max(std::fabs(double(out.left[i])), std::fabs(double(out.right[i])));
        // Both envelopes share one release, so only the attack sets them apart.
        fast = fast < peak ? fast * fastAttack + (1.0 - fastAttack) * peak : fast * release + (1.0 - release) * peak;
        slow = slow < peak ? slow * slowAttack + (1.0 - slowAttack) * peak : slow * release + (1.0 - release) * peak;
        // The small constant prevents 0 / 0 in silence, where w becomes 0 and the sustain gain
        // applies.
        const double w = std::clamp((fast - slow) / (1e-9 + fast), 0.0, 1.0);
        // The blend is made in decibels: with attack 24, sustain -24 and w = 0.5 the two cancel to
        // 0 dB, leaving only the output gain.
        const double g = std::pow(10.0, (w * attackDb + (1.0 - w) * sustainDb) / 20.0) * output;
        out.left[i] = static_cast<float>(out.left[i] * g);
        out.right[i] = static_cast<float>(out.right[i] * g);
    }
    return out;
}

// An envelope of the louder channel is turned into a level in dB, and whatever lies below the
// threshold is pushed further down, by the same gain on both channels.
Stereo expanderReference(const Stereo& in, double thresholdDb, double ratio, double rangeDb, double attackMs, double releaseMs)
{
    Stereo out = in;
    const double attack = std::exp(-1.0 / (attackMs * 0.001 * rate)), release = std::exp(-1.0 / (releaseMs * 0.001 * rate));
    double envelope = 0.0;
    for (int i = 0; i < in.frames(); ++i)
    {
        const double peak = std::max(std::fabs(double(out.left[i])), std::fabs(double(out.right[i])));
        // Chosen by comparing with the envelope as the last frame left it, so the coefficient has
        // to be picked before the update.
        const double coef = envelope < peak ? attack : release;
        envelope = envelope * coef + peak * (1.0 - coef);
        // The added 1e-12 keeps the logarithm finite in silence, where the level reads -240 dB.
        const double over = 20.0 * std::log10(envelope + 1e-12) - thresholdDb;
        // With threshold -20, ratio 3 and range 40, a level of -30 is 10 dB under and is lowered
        // by 20 dB. At -45 the result would be 50 dB, so the range holds it at 40.
        const double gainDb = over < 0.0 ? std::max((ratio - 1.0) * over, -rangeDb) : 0.0;
        const double gain = std::pow(10.0, gainDb / 20.0);
        out.left[i] = static_cast<float>(out.left[i] * gain);
        out.right[i] = static_cast<float>(out.right[i] * gain);
    }
    return out;
}

// The trapezoidal state-variable filter as its equations read, redesigned
// every 32 frames at the cutoff the LFO gives then.
Stereo filterReference(const Stereo& in, int type, double cutoff, double q, double lfoRate, double lfoDepth)
{
    Stereo out = in;
    // The two integrator states are kept per channel, while the coefficients and the phase are
    // shared by both.
    double s1[2] = {}, s2[2] = {}, phase = 0.0, g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    const bool moving = lfoRate > 0.0 && lfoDepth > 0.0;
    for (int i = 0; i < in.frames(); ++i)
    {
        // Counted from the start of the signal and not from the start of a block. The test runs
        // blocks of 500 frames, which 32 does not divide, so the effect must keep the same count
        // across blocks.
        if (i == 0 || (moving && i % 32 == 0))
        {
            // The depth is in octaves: 2000 Hz with a depth of 4 swings from 125 Hz up to 32000,
            // which the cap cuts to 21600. The cap keeps the tangent finite, and 10 Hz is the
            // lower limit.
            const double f = std::max(10.0, std::min(cutoff * std::pow(2.0, lfoDepth * std::sin(twoPi * phase)), 0.45 * rate));
            g = std::tan(3.141592653589793 * f / rate);
            k = 1.0 / q;
            a1 = 1.0 / (1.0 + g * (g + k));
            a2 = g * a1;
            a3 = g * a2;
        }
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double v3 = x - s2[c];
            const double band = a1 * s1[c] + a2 * v3;
            const double low = s2[c] + a2 * s1[c] + a3 * v3;
            // The trapezoidal rule advances each state to twice the new output minus the old
            // state. Both outputs must be computed first, since they still use the old states.
            s1[c] = 2.0 * band - s1[c];
            s2[c] = 2.0 * low - s2[c];
            // The position in this list is the type setting: 0 low-pass, 1 high-pass, 2 band-pass,
            // 3 notch. Multiplying the band by k gives it a gain of 1 at the cutoff for any Q.
            const double outputs[4] = { low, x - k * band - low, k * band, x - k * band };
            *io[c] = static_cast<float>(outputs[type]);
        }
        // The phase moves every frame although it is read only every 32, so the LFO runs at its
        // true rate.
        if (moving) advance(phase, lfoRate / rate);
    }
    return out;
}

// Freeverb as its equations read, one frame at a time through every line.
Stereo reverbReference(const Stereo& in, double size, double damping, double width, double mix, double predelayMs)
{
    constexpr int combTuning[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    constexpr int allPassTuning[4] = { 556, 441, 341, 225 };
    std::vector<std::unique_ptr<DelayLine>> combs, passes;
    // Both lists hold the left lines first and then the right ones, tuned 23 longer so that the
    // sides differ. The loops below rely on this order: comb c * 8 + k and all-pass c * 4 + k.
    for (int spread : { 0, 23 })
    {
        for (int n : combTuning) combs.push_back(std::make_unique<DelayLine>(Reverb::scaledLength(n, spread, rate)));
        for (int n : allPassTuning) passes.push_back(std::make_unique<DelayLine>(Reverb::scaledLength(n, spread, rate)));
    }
    DelayLine predelay[2] { DelayLine(DelayLine::lengthFor(0.21, rate)), DelayLine(DelayLine::lengthFor(0.21, rate)) };
    double stores[16] = {};
    // Size moves the comb feedback from 0.7 to 0.98, still below 1, so the tail dies away. The two
    // wet gains add up to 1: width 1 gives 1 and 0, width 0 gives 0.5 each, which is mono.
    const double feedback = 0.28 * size + 0.7, damp = 0.4 * damping, wet1 = 0.5 * width + 0.5, wet2 = 0.5 * (1.0 - width);
    // Only the lower end is limited. 300 ms is 14400 samples, more than the 10080 of a 0.21 s
    // line, so that case depends on how the line wraps a read position.
    const double delay = std::max(1.0, std::floor(predelayMs * 0.001 * rate + 0.5));
    Stereo out = in;
    for (int i = 0; i < in.frames(); ++i)
    {
        const double l = in.left[i], r = in.right[i];
        // Written before being read, so a distance of 1 returns the current sample and means no
        // pre-delay. A setting of 20 ms, 960 samples, is therefore heard after 959.
        predelay[0].push(in.left[i]);
        predelay[1].push(in.right[i]);
        const double pl = predelay[0].read(double(predelay[0].writeIndex()) - delay);
        const double pr = predelay[1].read(double(predelay[1].writeIndex()) - delay);
        const double input = (pl + pr) * 0.015;
        double rev[2];
        for (int c = 0; c < 2; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k < 8; ++k)
            {
                DelayLine& line = *combs[std::size_t(c * 8 + k)];
                // The slot about to be overwritten holds the oldest sample, so the delay equals
                // the full length of the line. Reading after the push would return a different
                // sample.
                const double y = line.at(line.writeIndex());
                // A one-pole low-pass inside the loop: each trip loses more of the high
                // frequencies. The sum takes the comb's output before this damping.
                stores[c * 8 + k] = stores[c * 8 + k] * damp + y * (1.0 - damp);
                line.push(static_cast<float>(stores[c * 8 + k] * feedback + input));
                sum += y;
            }
            double x = sum;
            for (int k = 0; k < 4; ++k)
            {
                DelayLine& line = *passes[std::size_t(c * 4 + k)];
                const double b = line.at(line.writeIndex());
                // Each all-pass feeds the next through x. The push needs x as it came in, so it
                // has to happen before x is replaced.
                line.push(static_cast<float>(x + 0.5 * b));
                x = b - x;
            }
            rev[c] = x;
        }
        out.left[i] = static_cast<float>((wet1 * rev[0] + wet2 * rev[1]) * mix * 3.0 + l * (1.0 - mix));
        out.right[i] = static_cast<float>((wet1 * rev[1] + wet2 * rev[0]) * mix * 3.0 + r * (1.0 - mix));
    }
    return out;
}

Stereo bitcrusherReference(const Stereo& in, double bits, int hold, double mix)
{
    Stereo out = in;
    // The bit count is rounded first, and one bit goes to the sign: 3 bits give 4 steps per unit,
    // so a step of 0.25.
    const double levels = std::exp2(std::floor(bits + 0.5) - 1.0);
    double held[2] = {};
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            // A hold of 7 takes new values at frames 0, 7, 14 and so on, and repeats them in
            // between. With 3 bits a sample of 0.3 becomes floor(1.2 + 0.5) / 4 = 0.25. It is read
            // from the buffer before the mix overwrites it.
            if (i % hold == 0) held[c] = std::floor(*io[c] * levels + 0.5) / levels;
            *io[c] = static_cast<float>(*io[c] * (1.0 - mix) + held[c] * mix);
        }
    }
    return out;
}

// Folding as a remainder: (y + 1) mod 4 through fmod.
Stereo foldReference(const Stereo& in, double driveDb, double toneHz)
{
    Stereo out = in;
    const double drive = dbToGain(driveDb); // the effect's own conversion, for an exact comparison
    Biquad tone[2];
    for (Biquad& section : tone)
    {
        section.design(LowPass, toneHz, 0.7071, 0.0, rate);
        section.enabled = toneHz < 19999.0;
    }
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            double y = *io[c] * drive;
            // Samples within 1 skip the folding, as adding and subtracting 1 could round their
            // last bits away and spoil the exact comparison.
            if (std::fabs(y) > 1.0)
            {
                // The folded wave repeats every 4: y = 1.5 gives t = 2.5 and comes back as 0.5.
                // fmod keeps the sign of its input, so y = -1.5 gives -0.5, raised to 3.5, and
                // folds to -0.5.
                double t = std::fmod(y + 1.0, 4.0);
                if (t < 0.0) t += 4.0;
                y = t <= 2.0 ? t - 1.0 : 3.0 - t;
            }
            *io[c] = static_cast<float>(tone[c].process(y));
        }
    }
    return out;
}

// A chain of sections per channel, frame by frame through Biquad::process.
struct Section
{
    // Takes the filter constants, such as Peak or LowShelf, that are passed on to the section's
    // design.
    int type;
    double frequency, q, gainDb;
};

Stereo chainReference(const Stereo& in, const std::vector<Section>& sections, double outputDb)
{
    Stereo out = in;
    // Two filters for each section, one per channel, because their states must not mix.
    std::vector<std::array<Biquad, 2>> pairs(sections.size());
    for (std::size_t k = 0; k < sections.size(); ++k)
        for (Biquad& b : pairs[k])
        {
            b.design(sections[k].type, sections[k].frequency, sections[k].q, sections[k].gainDb, rate);
            b.enabled = true;
        }
    const double output = dbToGain(outputDb);
    for (int i = 0; i < in.frames(); ++i)
    {
        // The samples stay doubles through the whole chain and the output gain. Rounding to float
        // between sections would change the last bits, and the test using this reference allows no
        // difference.
        double x[2] = { out.left[i], out.right[i] };
        for (auto& pair : pairs)
            for (int c = 0; c < 2; ++c) x[c] = pair[std::size_t(c)].process(x[c]);
        out.left[i] = static_cast<float>(x[0] * output);
        out.right[i] = static_cast<float>(x[1] * output);
    }
    return out;
}

// Largest difference between two signals, relative to full scale (1.0).
double largestDifference(const Stereo& a, const Stereo& b)
{
    // Frames are counted on the first signal, so the second must be at least as long.
    double largest = 0.0;
    for (int i = 0; i < a.frames(); ++i)
        largest = std::max({ largest, std::fabs(double(a.left[i]) - b.left[i]), std::fabs(double(a.right[i]) - b.right[i]) });
    return largest;
}

TEST(DirectReference, VectorisedEffectsDifferOnlyByRounding)
{
    // The reference is a plain function pointer, so its lambda cannot capture the settings and
    // repeats them as numbers. Change both together, and mind the argument order. A setting left
    // out, such as the first clipper case's output, relies on the effect's default matching the
    // number in the call.
    struct Case { const char* name; Settings settings; Stereo (*reference)(const Stereo&); };
    const Case cases[] = {
        { "chorus", { { "rate", 0.8 }, { "depth", 3 }, { "delay", 15 }, { "mix", 0.5 } },
          [](const Stereo& in) { return chorusReference(in, 0.8, 3, 15, 0.5); } },
        { "chorus", { { "rate", 7 }, { "depth", 20 }, { "delay", 1 }, { "mix", 1 } },
          [](const Stereo& in) { return chorusReference(in, 7, 20, 1, 1); } },
        { "phaser", { { "rate", 0.5 }, { "depth", 0.8 }, { "feedback", 0.5 }, { "mix", 1 } },
          [](const Stereo& in) { return phaserReference(in, 0.5, 0.8, 0.5, 1); } },
        { "phaser", { { "rate", 9 }, { "depth", 1 }, { "feedback", -0.9 }, { "mix", 0.7 } },
          [](const Stereo& in) { return phaserReference(in, 9, 1, -0.9, 0.7); } },
        { "saturation", { { "drive", 9 }, { "bias", 0.3 }, { "tone", 8000 }, { "mix", 1 }, { "output", -3 } },
          [](const Stereo& in) { return saturationReference(in, 9, 0.3, 8000, 1, -3); } },
        { "saturation", { { "drive", 30 }, { "bias", -1 }, { "tone", 20000 }, { "mix", 0.5 }, { "output", 0 } },
          [](const Stereo& in) { return saturationReference(in, 30, -1, 20000, 0.5, 0); } },
        // Chunks of 64 frames with and without ping-pong, single frames at a
        // delay of one sample, and no tone filter.
        { "delay", { { "time", 300 }, { "feedback", 0.5 }, { "mix", 0.4 }, { "tone", 6000 } },
          [](const Stereo& in) { return delayReference(in, 300, 0.5, 0.4, false, 6000); } },
        { "delay", { { "time", 7 }, { "feedback", -0.9 }, { "mix", 0.7 }, { "pingPong", 1 }, { "tone", 2500 } },
          [](const Stereo& in) { return delayReference(in, 7, -0.9, 0.7, true, 2500); } },
        { "delay", { { "time", 0.02 }, { "feedback", 0.8 }, { "mix", 1 }, { "tone", 12000 } },
          [](const Stereo& in) { return delayReference(in, 0.02, 0.8, 1, false, 12000); } },
        { "delay", { { "time", 900 }, { "feedback", 0.9 }, { "mix", 0.5 }, { "pingPong", 1 }, { "tone", 20000 } },
          [](const Stereo& in) { return delayReference(in, 900, 0.9, 0.5, true, 20000); } },
        // A long delay (chunks of 64 frames) and one of 3 samples with deep wow (single frames).
        { "tapeecho", { { "time", 350 }, { "feedback", 0.6 }, { "wow", 1.5 }, { "wowRate", 0.8 }, { "tone", 4000 }, { "drive", 6 }, { "mix", 0.4 } },
          [](const Stereo& in) { return tapeEchoReference(in, 350, 0.6, 1.5, 0.8, 4000, 6, 0.4); } },
        { "tapeecho", { { "time", 0.06 }, { "feedback", 0.9 }, { "wow", 2 }, { "wowRate", 3 }, { "tone", 9000 }, { "drive", 12 }, { "mix", 1 } },
          [](const Stereo& in) { return tapeEchoReference(in, 0.06, 0.9, 2, 3, 9000, 12, 1); } },
        // The shortest delay, two whole samples without wow, 2.4 samples, 2.1
        // to 2.9 samples with wow (all read from the last three samples
        // written), and three whole samples (runs of three frames).
        { "tapeecho", { { "time", 0.05 }, { "feedback", 0.95 }, { "wow", 0 }, { "tone", 12000 }, { "drive", 6 }, { "mix", 0.8 } },
          [](const Stereo& in) { return tapeEchoReference(in, 0.05, 0.95, 0, 0, 12000, 6, 0.8); } },
        { "tapeecho", { { "time", 0.052 }, { "feedback", 0.7 }, { "wow", 0.008 }, { "wowRate", 5 }, { "tone", 7000 }, { "drive", 3 }, { "mix", 1 } },
          [](const Stereo& in) { return tapeEchoReference(in, 0.052, 0.7, 0.008, 5, 7000, 3, 1); } },
        { "tapeecho", { { "time", 0 }, { "feedback", 0.9 }, { "wow", 0 }, { "tone", 20000 }, { "drive", 0 }, { "mix", 1 } },
          [](const Stereo& in) { return tapeEchoReference(in, 0, 0.9, 0, 0, 20000, 0, 1); } },
        { "tapeecho", { { "time", 0.0625 }, { "feedback", -0.8 }, { "wow", 0 }, { "tone", 3000 }, { "drive", 18 }, { "mix", 0.6 } },
          [](const Stereo& in) { return tapeEchoReference(in, 0.0625, -0.8, 0, 0, 3000, 18, 0.6); } },
        // Band-pass and low-pass at a fixed cutoff, a low cutoff with a high
        // Q, and a notch swept by the LFO up to the top of the range.
        { "filter", { { "type", 2 }, { "cutoff", 1200 }, { "resonance", 2 } },
          [](const Stereo& in) { return filterReference(in, 2, 1200, 2, 0, 0); } },
        { "filter", { { "type", 0 }, { "cutoff", 25 }, { "resonance", 8 } },
          [](const Stereo& in) { return filterReference(in, 0, 25, 8, 0, 0); } },
        { "filter", { { "type", 3 }, { "cutoff", 2000 }, { "resonance", 0.7 }, { "lfoRate", 4 }, { "lfoDepth", 4 } },
          [](const Stereo& in) { return filterReference(in, 3, 2000, 0.7, 4, 4); } },
        { "filter", { { "type", 1 }, { "cutoff", 300 }, { "resonance", 1 }, { "lfoRate", 0.5 }, { "lfoDepth", 3 } },
          [](const Stereo& in) { return filterReference(in, 1, 300, 1, 0.5, 3); } },
        // The tanh curve (type 0), with and without the tone filter.
        { "distortion", { { "drive", 18 }, { "type", 0 }, { "tone", 5000 }, { "mix", 0.8 }, { "output", -6 } },
          [](const Stereo& in) { return distortionReference(in, 18, 5000, 0.8, -6); } },
        { "distortion", { { "drive", 40 }, { "type", 0 }, { "tone", 20000 }, { "mix", 1 }, { "output", 0 } },
          [](const Stereo& in) { return distortionReference(in, 40, 20000, 1, 0); } },
        { "lofi", { { "lowCut", 300 }, { "highCut", 3500 }, { "drive", 6 }, { "noise", -40 }, { "mix", 1 } },
          [](const Stereo& in) { return lofiReference(in, 300, 3500, 6, -40, 1); } },
        { "lofi", { { "lowCut", 10 }, { "highCut", 20000 }, { "drive", 30 }, { "noise", 0 }, { "mix", 0.5 } },
          [](const Stereo& in) { return lofiReference(in, 10, 20000, 30, 0, 0.5); } },
        { "exciter", { { "frequency", 3000 }, { "drive", 12 }, { "amount", 0.5 } },
          [](const Stereo& in) { return exciterReference(in, 3000, 12, 0.5); } },
        { "exciter", { { "frequency", 200 }, { "drive", 40 }, { "amount", 2 } },
          [](const Stereo& in) { return exciterReference(in, 200, 40, 2); } },
        // A soft knee (tanh above it) and a hard clip.
        { "clipper", { { "gain", 6 }, { "ceiling", -1 }, { "softness", 0.3 } },
          [](const Stereo& in) { return clipperReference(in, 6, -1, 0.3, 0); } },
        { "clipper", { { "gain", 30 }, { "ceiling", -20 }, { "softness", 0 }, { "output", 6 } },
          [](const Stereo& in) { return clipperReference(in, 30, -20, 0, 6); } },
        { "expander", { { "threshold", -20 }, { "ratio", 3 }, { "range", 40 }, { "attack", 1 }, { "release", 50 } },
          [](const Stereo& in) { return expanderReference(in, -20, 3, 40, 1, 50); } },
        { "transient", { { "attack", 24 }, { "sustain", -24 }, { "output", 6 } },
          [](const Stereo& in) { return transientReference(in, 24, -24, 6); } },
    };
    for (const Case& c : cases)
    {
        // Three seconds leave time for repeats of the 900 ms delay at 0.9, 1.8 and 2.7 seconds.
        const Stereo in = noise(0.9, 48000 * 3, 5);
        Stereo audio = in;
        auto effect = makeEffect(c.name, c.settings);
        run(*effect, audio, nullptr, 500); // blocks that do not line up with the chunks
        // The effect has changed its copy in place, so the reference starts from the untouched
        // input.
        const double difference = largestDifference(audio, c.reference(in));
        // One or two float roundings of a sample near full scale: 1.2e-7 each.
        EXPECT_LT(difference, 5e-7) << c.name;
        // Printed on success too, so a difference creeping towards the limit can be seen before
        // the test fails.
        std::printf("%-10s largest difference %.3g of full scale\n", c.name, difference);
    }
}

TEST(DirectReference, ChunkedEffectsAreExact)
{
    // The reverb's lines, the crusher's holds and the folding's remainder
    // run a chunk at a time, and the equalisers both channels at once, with
    // the very results of frame by frame.
    struct Case { const char* name; Settings settings; Stereo (*reference)(const Stereo&); };
    const Case cases[] = {
        { "reverb", { { "size", 0.7 }, { "damping", 0.5 }, { "width", 1 }, { "mix", 0.3 }, { "predelay", 20 } },
          [](const Stereo& in) { return reverbReference(in, 0.7, 0.5, 1, 0.3, 20); } },
        // No pre-delay (one sample, write then read) and one beyond the pre-delay line.
        { "reverb", { { "size", 1 }, { "damping", 0 }, { "width", 0.3 }, { "mix", 1 }, { "predelay", 0 } },
          [](const Stereo& in) { return reverbReference(in, 1, 0, 0.3, 1, 0); } },
        { "reverb", { { "size", 0.2 }, { "damping", 1 }, { "width", 0 }, { "mix", 0.5 }, { "predelay", 300 } },
          [](const Stereo& in) { return reverbReference(in, 0.2, 1, 0, 0.5, 300); } },
        { "bitcrusher", { { "bits", 8 }, { "downsample", 1 }, { "mix", 0.7 } },
          [](const Stereo& in) { return bitcrusherReference(in, 8, 1, 0.7); } },
        { "bitcrusher", { { "bits", 3 }, { "downsample", 7 }, { "mix", 1 } },
          [](const Stereo& in) { return bitcrusherReference(in, 3, 7, 1); } },
        { "distortion", { { "drive", 40 }, { "type", 2 }, { "tone", 500 }, { "mix", 1 }, { "output", 0 } },
          [](const Stereo& in) { return foldReference(in, 40, 500); } },
        // The equalisers run both channels in the lanes of vector registers.
        { "eq", { { "lowCut", 30 }, { "lowGain", 3 }, { "lowFreq", 100 }, { "mid2Gain", 4 }, { "mid2Freq", 2500 }, { "mid2Q", 2 },
                  { "highCut", 18000 } },
          [](const Stereo& in) {
              // Sections follow in the order low cut, low shelf, peak, high cut, since changing
              // the order changes the rounding. Bands without a setting are absent here, so in the
              // effect they must leave the samples exactly as they are.
              return chainReference(in, { { HighPass, 30, 0.7071, 0 }, { LowShelf, 100, 0.7071, 3 }, { Peak, 2500, 2, 4 }, { LowPass, 18000, 0.7071, 0 } }, 0);
          } },
        { "graphiceq", { { "g31", 2 }, { "g250", -4 }, { "g1k", -6 }, { "g16k", 1 }, { "output", -2 } },
          [](const Stereo& in) {
              // One peak with a Q of 1.41 for each band that has a gain, from low to high, and the
              // output gain once at the end.
              return chainReference(in, { { Peak, 31, 1.41, 2 }, { Peak, 250, 1.41, -4 }, { Peak, 1000, 1.41, -6 }, { Peak, 16000, 1.41, 1 } }, -2);
          } },
        // Fully dry without a tone filter: the input times the output gain.
        { "distortion", { { "drive", 18 }, { "type", 0 }, { "tone", 20000 }, { "mix", 0 }, { "output", -6 } },
          [](const Stereo& in) {
              Stereo out = in;
              for (std::vector<float>* channel : { &out.left, &out.right })
                  for (float& x : *channel) x = static_cast<float>((0.0 * std::tanh(x * dbToGain(18)) + x * 1.0) * dbToGain(-6));
              return out;
          } },
    };
    for (const Case& c : cases)
    {
        const Stereo in = noise(0.9, 48000 * 2, 7);
        Stereo audio = in;
        auto effect = makeEffect(c.name, c.settings);
        run(*effect, audio, nullptr, 500);
        // No tolerance at all: the references must keep their order of operations and their types,
        // as even an equivalent rearrangement of a formula can change the last bit.
        EXPECT_EQ(largestDifference(audio, c.reference(in)), 0.0) << c.name;
    }
}

} // namespace
} // namespace vorn::fx::test
