// Chorus, phaser, saturation, tape echo and distortion compute their sines,
// tangents and tanh values several frames at a time through the vector math
// library; delay and tape echo read their two delay lines together and group
// their tone filters' sums, and the filter advances its states as one matrix
// step, for speed. Each is compared here with a reference written the slow,
// direct way: frame by frame, one scalar call per value, exactly as the
// formulas read.
#include "EffectHarness.h"

#include <algorithm>
#include <cmath>

#include "fx/Biquad.h"
#include "fx/DelayLine.h"

namespace vorn::fx::test {
namespace {

constexpr double twoPi = 6.283185307179586;

// The oscillator rule: one subtraction of 1 when the phase reaches 1.
void advance(double& phase, double increment)
{
    phase += increment;
    if (phase >= 1.0) phase -= 1.0;
}

Stereo chorusReference(const Stereo& in, double rateHz, double depthMs, double delayMs, double mix)
{
    Stereo out = in;
    DelayLine lines[2] { DelayLine(DelayLine::lengthFor(0.06, rate)), DelayLine(DelayLine::lengthFor(0.06, rate)) };
    double phase = 0.0;
    const double depth = depthMs * 0.001 * rate, base = delayMs * 0.001 * rate;
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double d = (0.5 * std::sin(twoPi * (phase + 0.25 * c)) + 0.5) * depth + base;
            const double echo = lines[c].read(double(lines[c].writeIndex()) - std::max(d, 1.0));
            lines[c].push(static_cast<float>(x));
            *io[c] = static_cast<float>(x * (1.0 - mix) + mix * echo);
        }
        advance(phase, rateHz / rate);
    }
    return out;
}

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
            const double f = std::min(200.0 * std::exp2((0.5 * std::sin(twoPi * (phase + 0.25 * c)) + 0.5) * depth * 4.0), 0.45 * rate);
            const double t = std::tan(3.141592653589793 * f / rate);
            const double a = (t - 1.0) / (t + 1.0);
            double x = x0 + lastWet[c] * feedback;
            for (double& s : stages[c])
            {
                const double y = a * x + s;
                s = x - a * y;
                x = y;
            }
            lastWet[c] = x;
            *io[c] = static_cast<float>(x * mix * 0.5 + x0 * (1.0 - 0.5 * mix));
        }
        advance(phase, rateHz / rate);
    }
    return out;
}

Stereo saturationReference(const Stereo& in, double driveDb, double bias, double toneHz, double mix, double outputDb)
{
    Stereo out = in;
    const double drive = std::pow(10.0, driveDb / 20.0), output = std::pow(10.0, outputDb / 20.0);
    Biquad tone[2], dcBlock[2];
    for (int c = 0; c < 2; ++c)
    {
        tone[c].design(LowPass, toneHz, 0.7071, 0.0, rate);
        dcBlock[c].design(HighPass, 15.0, 0.7071, 0.0, rate);
        tone[c].enabled = toneHz < 19999.0;
        dcBlock[c].enabled = true;
    }
    for (int i = 0; i < in.frames(); ++i)
    {
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double y = dcBlock[c].process(tone[c].process(std::tanh(drive * x + bias) - std::tanh(bias)));
            *io[c] = static_cast<float>((x * (1.0 - mix) + y * mix) * output);
        }
    }
    return out;
}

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
    const double delay = std::clamp(std::floor(timeMs * 0.001 * rate + 0.5), 1.0, std::floor(4.0 * rate));
    for (int i = 0; i < in.frames(); ++i)
    {
        const double l = out.left[i], r = out.right[i];
        const double el = lines[0].read(double(lines[0].writeIndex()) - delay);
        const double er = lines[1].read(double(lines[1].writeIndex()) - delay);
        const double fl = tone[0].process(el), fr = tone[1].process(er);
        lines[0].push(static_cast<float>(pingPong ? 0.5 * l + 0.5 * r + fr * feedback : l + fl * feedback));
        lines[1].push(static_cast<float>(pingPong ? fl * feedback : r + fr * feedback));
        out.left[i] = static_cast<float>(l * (1.0 - mix) + el * mix);
        out.right[i] = static_cast<float>(r * (1.0 - mix) + er * mix);
    }
    return out;
}

Stereo tapeEchoReference(const Stereo& in, double timeMs, double feedback, double wowMs, double wowRate, double toneHz, double driveDb, double mix)
{
    Stereo out = in;
    DelayLine lines[2] { DelayLine(DelayLine::lengthFor(2.1, rate)), DelayLine(DelayLine::lengthFor(2.1, rate)) };
    Biquad tone[2];
    for (Biquad& section : tone)
    {
        section.design(LowPass, toneHz, 0.7071, 0.0, rate);
        section.enabled = true;
    }
    const double delay = std::clamp(timeMs * 0.001 * rate, 2.0, 2.0 * rate);
    const double drive = std::pow(10.0, driveDb / 20.0), wowDepth = wowMs * 0.001 * rate;
    double phase = 0.0;
    for (int i = 0; i < in.frames(); ++i)
    {
        double d = delay + wowDepth * std::sin(twoPi * phase);
        if (!(d > 2.0)) d = 2.0;
        float* io[2] = { &out.left[i], &out.right[i] };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double echo = tone[c].process(lines[c].read(double(lines[c].writeIndex()) - d));
            lines[c].push(static_cast<float>(x + std::tanh(feedback * echo * drive) / drive));
            *io[c] = static_cast<float>(x * (1.0 - mix) + echo * mix);
        }
        advance(phase, wowRate / rate);
    }
    return out;
}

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

// The trapezoidal state-variable filter as its equations read, redesigned
// every 32 frames at the cutoff the LFO gives then.
Stereo filterReference(const Stereo& in, int type, double cutoff, double q, double lfoRate, double lfoDepth)
{
    Stereo out = in;
    double s1[2] = {}, s2[2] = {}, phase = 0.0, g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    const bool moving = lfoRate > 0.0 && lfoDepth > 0.0;
    for (int i = 0; i < in.frames(); ++i)
    {
        if (i == 0 || (moving && i % 32 == 0))
        {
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
            s1[c] = 2.0 * band - s1[c];
            s2[c] = 2.0 * low - s2[c];
            const double outputs[4] = { low, x - k * band - low, k * band, x - k * band };
            *io[c] = static_cast<float>(outputs[type]);
        }
        if (moving) advance(phase, lfoRate / rate);
    }
    return out;
}

// Largest difference between two signals, relative to full scale (1.0).
double largestDifference(const Stereo& a, const Stereo& b)
{
    double largest = 0.0;
    for (int i = 0; i < a.frames(); ++i)
        largest = std::max({ largest, std::fabs(double(a.left[i]) - b.left[i]), std::fabs(double(a.right[i]) - b.right[i]) });
    return largest;
}

TEST(DirectReference, VectorisedEffectsDifferOnlyByRounding)
{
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
    };
    for (const Case& c : cases)
    {
        const Stereo in = noise(0.9, 48000 * 3, 5);
        Stereo audio = in;
        auto effect = makeEffect(c.name, c.settings);
        run(*effect, audio, nullptr, 500); // blocks that do not line up with the chunks
        const double difference = largestDifference(audio, c.reference(in));
        // One or two float roundings of a sample near full scale: 1.2e-7 each.
        EXPECT_LT(difference, 5e-7) << c.name;
        std::printf("%-10s largest difference %.3g of full scale\n", c.name, difference);
    }
}

} // namespace
} // namespace vorn::fx::test
