#include "fx/Delays.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fx/SafeValues.h"
#include "fx/TempoSync.h"
#include "fx/VectorMath.h"

namespace vorn::fx {
namespace {

enum DelayKey { DelayTime, DelaySync, DelayFeedback, DelayMix, DelayPingPong, DelayTone };
enum TapeKey { TapeTime, TapeSync, TapeFeedback, TapeWow, TapeWowRate, TapeTone, TapeDrive, TapeMix };
enum HaasKey { HaasDelay, HaasSide, HaasMix };
enum ReverbKey { ReverbSize, ReverbDamping, ReverbWidth, ReverbMix, ReverbPredelay };
enum ResonatorKey { ResonatorFrequency, ResonatorFeedback, ResonatorDamping, ResonatorMix };

// Freeverb tuning at 44.1 kHz; the right channel's lines are 23 samples longer.
constexpr int combTuning[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int allPassTuning[4] = { 556, 441, 341, 225 };
constexpr int rightSpread = 23;

// One channel's set of comb or all-pass lines, tuned and scaled to the rate.
template <class Line, std::size_t N, std::size_t... I>
std::array<Line, N> tunedSet(const int (&tuning)[N], int spread, double rate, std::index_sequence<I...>)
{
    return { { Line(Reverb::scaledLength(tuning[I], spread, rate))... } };
}

} // namespace

// ---- Delay ----

Delay::Delay(double sampleRate)
    : sampleRate(sampleRate),
      lines { DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)), DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)) }
{
}

void Delay::setParams(const Params& newValues, double tempo) VORN_NONBLOCKING
{
    values = newValues;
    const double ms = syncedTimeMs(values[DelaySync], values[DelayTime], tempo);
    // Whole samples, at least 1 and at most four seconds.
    const double upper = std::max(1.0, std::floor(4.0 * sampleRate));
    delaySamples = std::clamp(std::floor(ms * 0.001 * sampleRate + 0.5), 1.0, upper);
    for (Biquad& section : tone)
    {
        section.design(LowPass, values[DelayTone], 0.7071, 0.0, sampleRate);
        section.enabled = values[DelayTone] < 19999.0;
    }
}

void Delay::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double feedback = loopFeedback(values[DelayFeedback]);
    const double mix = values[DelayMix];
    const bool pingPong = values[DelayPingPong] != 0.0;

    // Frames are handled in chunks no longer than the delay, whose echoes all
    // come from samples written before the chunk: the reads, the tone filters
    // and the writes then each run through the chunk in turn with the results
    // of frame by frame (the filters' up to rounding, see processPair).
    constexpr int maxChunk = 64;
    const int chunkFrames = lines[0].readAheadFrames(delaySamples, delaySamples, maxChunk);
    double delays[maxChunk], toned[2][maxChunk];
    float echoes[2][maxChunk], written[2][maxChunk];
    std::fill(delays, delays + maxChunk, delaySamples);
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        DelayLine::readAheadPair(lines[0], lines[1], delays, echoes[0], echoes[1], n);
        const float* const toneIn[2] = { echoes[0], echoes[1] };
        double* const toneOut[2] = { toned[0], toned[1] };
        Biquad::processPair(tone[0], tone[1], toneIn, toneOut, n);
        float* l = left + start;
        float* r = right + start;
        for (int i = 0; i < n; ++i)
        {
            const double x = l[i], y = r[i];
            const double el = echoes[0][i], er = echoes[1][i];
            if (pingPong)
            {
                // The mono sum enters on the left; each repeat crosses over.
                written[0][i] = static_cast<float>(0.5 * x + 0.5 * y + toned[1][i] * feedback);
                written[1][i] = static_cast<float>(toned[0][i] * feedback);
            }
            else
            {
                written[0][i] = static_cast<float>(x + toned[0][i] * feedback);
                written[1][i] = static_cast<float>(y + toned[1][i] * feedback);
            }
            l[i] = static_cast<float>(x * (1.0 - mix) + el * mix);
            r[i] = static_cast<float>(y * (1.0 - mix) + er * mix);
        }
        lines[0].pushAll(written[0], n);
        lines[1].pushAll(written[1], n);
    }
}

// ---- TapeEcho ----

TapeEcho::TapeEcho(double sampleRate)
    : sampleRate(sampleRate),
      lines { DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)), DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)) }
{
}

void TapeEcho::setParams(const Params& newValues, double tempo) VORN_NONBLOCKING
{
    values = newValues;
    const double ms = syncedTimeMs(values[TapeSync], values[TapeTime], tempo);
    delaySamples = std::clamp(ms * 0.001 * sampleRate, 2.0, std::max(2.0, 2.0 * sampleRate));
    driveGain = boundedGain(values[TapeDrive]);
    wow.setRate(values[TapeWowRate], sampleRate);
    for (Biquad& section : tone)
    {
        section.design(LowPass, values[TapeTone], 0.7071, 0.0, sampleRate);
        section.enabled = true;
    }
}

inline void TapeEcho::echoRun(float* left, float* right, const double* delays, int n, const Loop& loop) VORN_NONBLOCKING
{
    float reads[2][maxChunk], written[maxChunk];
    double echoes[2][maxChunk], bent[2 * maxChunk];
    if (loop.pairedReads)
        DelayLine::readAheadPair(lines[0], lines[1], delays, reads[0], reads[1], n);
    else
    {
        lines[0].readAhead(delays, reads[0], n);
        lines[1].readAhead(delays, reads[1], n);
    }
    const float* const toneIn[2] = { reads[0], reads[1] };
    double* const toneOut[2] = { echoes[0], echoes[1] };
    Biquad::processPair(tone[0], tone[1], toneIn, toneOut, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i) bent[c * n + i] = loop.feedback * echoes[c][i] * loop.drive;
    tanhArray(bent, bent, 2 * n);
    for (int c = 0; c < 2; ++c)
    {
        float* io = c == 0 ? left : right;
        for (int i = 0; i < n; ++i)
        {
            const double x = io[i];
            written[i] = static_cast<float>(x + bent[c * n + i] * loop.unbend);
            io[i] = static_cast<float>(x * (1.0 - loop.mix) + echoes[c][i] * loop.mix);
        }
        lines[c].pushAll(written, n);
    }
}

void TapeEcho::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double wowDepth = values[TapeWow] * 0.001 * sampleRate;
    // Both lines are always written together; the paired read needs every
    // delay (2 .. delaySamples + |wowDepth|) within the lines' length.
    const bool pairedReads = lines[0].inStepWith(lines[1]) && delaySamples + std::fabs(wowDepth) <= double(lines[0].length());
    const Loop loop { loopFeedback(values[TapeFeedback]), driveGain, 1.0 / driveGain, values[TapeMix], pairedReads };

    // The wow does not depend on the signal, so the delays of up to maxChunk
    // frames are worked out together. Within those, frames are handled in
    // runs whose echoes all come from samples written before the run: then
    // the reads, the tone filter, the tanh of the feedback (computed
    // together) and the writes can each run through the run in turn with the
    // same results as frame by frame. Delays below three samples are read
    // from the last samples written (echoShort); delays that only just reach
    // back before the frame give runs of one frame.
    int runFrames = lines[0].readAheadFrames(std::max(2.0, delaySamples - std::fabs(wowDepth)),
                                             delaySamples + std::fabs(wowDepth), maxChunk);
    // A whole-sample delay without wow reads its second sample at weight 0,
    // so a run may be as long as the delay: the one sample that frame by
    // frame would find freshly written counts for nothing (for finite
    // samples; a loop holding an infinity is lost either way).
    if (wowDepth == 0.0 && delaySamples == std::floor(delaySamples) && runFrames == int(delaySamples) - 1)
        runFrames = int(delaySamples);
    double delays[maxChunk];
    for (int start = 0; start < count; start += maxChunk)
    {
        const int n = std::min(maxChunk, count - start);
        wow.takeAngles(delays, n);
        if (wowDepth == 0.0)
            // No wow (0 times a sine is 0): the oscillator only runs on.
            std::fill(delays, delays + n, delaySamples > 2.0 ? delaySamples : 2.0);
        else
        {
            sinArray(delays, delays, n);
            for (int i = 0; i < n; ++i)
            {
                const double d = delaySamples + wowDepth * delays[i];
                delays[i] = d > 2.0 ? d : 2.0;
            }
        }
        if (pairedReads && std::all_of(delays, delays + n, [](double d) { return d < 3.0; }))
            echoShort(left + start, right + start, delays, n, loop);
        else if (runFrames == 1)
            echoFrames(left + start, right + start, delays, n, loop);
        else if (runFrames == 2 && n % 2 == 0)
            // Delays of three to four samples: runs of exactly two frames,
            // for which the run's loops are compiled out.
            for (int i = 0; i < n; i += 2) echoRun(left + start + i, right + start + i, delays + i, 2, loop);
        else
            for (int i = 0; i < n; i += runFrames)
                echoRun(left + start + i, right + start + i, delays + i, std::min(runFrames, n - i), loop);
    }
}

void TapeEcho::echoShort(float* left, float* right, const double* delays, int n, const Loop& loop) VORN_NONBLOCKING
{
    // Every echo is read from the last three samples written: they are
    // carried along here while they are also stored in the lines, and the
    // filters' states are held locally, so that nothing but the loop itself
    // lies between one write and its read two or three frames later. The
    // positions and fractions are those of the lines' reads; a read at a
    // whole position (a delay of exactly two samples) takes its sample
    // alone, as the sample after it counts for nothing. As every delay is at
    // least two samples, a frame and the next both read samples written
    // before the first: their echoes are worked out together, with one call
    // for the four tanh values, and the second frame's kept for its turn.
    const std::int64_t length = lines[0].length();
    const std::int64_t w = lines[0].writeIndex();
    const auto back = [&](int frames) { return w - frames < 0 ? w - frames + length : w - frames; };
    // The samples written one, two and three frames before, per channel.
    struct Recent
    {
        double one, two, three;
    };
    Recent recent[2];
    for (int c = 0; c < 2; ++c) recent[c] = { lines[c].at(back(1)), lines[c].at(back(2)), lines[c].at(back(3)) };
    double state[2][2] = { { tone[0].z1, tone[0].z2 }, { tone[1].z1, tone[1].z2 } };
    const bool filtered = tone[0].enabled && tone[1].enabled;
    DelayLine* const both[2] = { &lines[0], &lines[1] };
    std::int64_t index = w;
    const auto following = [&](std::int64_t k) VORN_NONBLOCKING { return k + 1 == length ? 0 : k + 1; };
    // The echo of the frame at `at` (write index `frame`), whose samples
    // two and three back are `two` and `three` of each channel.
    const auto echoOf = [&](std::int64_t frame, double delay, const double (&two)[2], const double (&three)[2],
                            double (&echo)[2]) VORN_NONBLOCKING {
        const DelayLine::Near at(double(frame) - delay, length);
        const bool twoBack = at.k == (frame - 2 < 0 ? frame - 2 + length : frame - 2); // else three back
        for (int c = 0; c < 2; ++c)
        {
            const double read = at.frac == 0.0 ? (twoBack ? two[c] : three[c])
                                               : double(static_cast<float>(three[c] * (1.0 - at.frac) + two[c] * at.frac));
            echo[c] = filtered ? tone[c].step(read, state[c][0], state[c][1]) : tone[c].process(read);
        }
    };
    double nextEcho[2] = {};
    StereoValue nextBent {};
    bool ahead = false; // this frame's echo and curve were worked out with the frame before
    DelayLine::cycleTogether(both, n, [&](float* const slots[2], int i) VORN_NONBLOCKING {
        double echo[2];
        StereoValue bent;
        if (ahead)
        {
            echo[0] = nextEcho[0];
            echo[1] = nextEcho[1];
            bent = nextBent;
            ahead = false;
        }
        else
        {
            echoOf(index, delays[i], { recent[0].two, recent[1].two }, { recent[0].three, recent[1].three }, echo);
            bent = { loop.feedback * echo[0] * loop.drive, loop.feedback * echo[1] * loop.drive };
            if (i + 1 < n)
            {
                // The next frame's two and three back are this one's one and two back.
                echoOf(following(index), delays[i + 1], { recent[0].one, recent[1].one },
                       { recent[0].two, recent[1].two }, nextEcho);
                nextBent = { loop.feedback * nextEcho[0] * loop.drive, loop.feedback * nextEcho[1] * loop.drive };
                tanhPairs(bent, nextBent);
                ahead = true;
            }
            else
            {
                bent = tanhPair(bent);
            }
        }
        index = following(index);
        float* io[2] = { left + i, right + i };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const float sample = static_cast<float>(x + (c == 0 ? bent.left : bent.right) * loop.unbend);
            *slots[c] = sample;
            recent[c] = { sample, recent[c].one, recent[c].two };
            *io[c] = static_cast<float>(x * (1.0 - loop.mix) + echo[c] * loop.mix);
        }
    });
    if (filtered)
        for (int c = 0; c < 2; ++c)
        {
            tone[c].z1 = state[c][0];
            tone[c].z2 = state[c][1];
        }
}

void TapeEcho::echoFrames(float* left, float* right, const double* delays, int n, const Loop& loop) VORN_NONBLOCKING
{
    for (int i = 0; i < n; ++i)
    {
        float read[2];
        if (loop.pairedReads)
            DelayLine::readAheadPair(lines[0], lines[1], delays + i, &read[0], &read[1], 1);
        else
            for (int c = 0; c < 2; ++c) lines[c].readAhead(delays + i, &read[c], 1);
        const double echo[2] = { tone[0].process(read[0]), tone[1].process(read[1]) };
        const StereoValue curve = tanhPair({ loop.feedback * echo[0] * loop.drive, loop.feedback * echo[1] * loop.drive });
        const double bent[2] = { curve.left, curve.right };
        float* io[2] = { left + i, right + i };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            lines[c].push(static_cast<float>(x + bent[c] * loop.unbend));
            *io[c] = static_cast<float>(x * (1.0 - loop.mix) + echo[c] * loop.mix);
        }
    }
}

// ---- Haas ----

Haas::Haas(double sampleRate) : sampleRate(sampleRate), line(DelayLine::lengthFor(lineSeconds, sampleRate)) {}

void Haas::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    delaySamples = std::max(1.0, values[HaasDelay] * 0.001 * sampleRate);
}

void Haas::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    float* channel = values[HaasSide] == 0.0 ? left : right;
    const double mix = values[HaasMix];
    for (int i = 0; i < count; ++i)
    {
        const double x = channel[i];
        line.push(channel[i]);
        const double r = line.read(double(line.writeIndex()) - delaySamples);
        channel[i] = static_cast<float>(r * mix + x * (1.0 - mix));
    }
}

// ---- Reverb ----

std::int64_t Reverb::scaledLength(int n, int spread, double sampleRate)
{
    const double length = std::floor((n + spread) * (sampleRate / 44100.0) + 0.5);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(length));
}

Reverb::Reverb(double sampleRate)
    : sampleRate(sampleRate),
      combs { tunedSet<Comb>(combTuning, 0, sampleRate, std::make_index_sequence<8> {}),
              tunedSet<Comb>(combTuning, rightSpread, sampleRate, std::make_index_sequence<8> {}) },
      allPasses { tunedSet<DelayLine>(allPassTuning, 0, sampleRate, std::make_index_sequence<4> {}),
                  tunedSet<DelayLine>(allPassTuning, rightSpread, sampleRate, std::make_index_sequence<4> {}) },
      predelay { DelayLine(DelayLine::lengthFor(0.21, sampleRate)), DelayLine(DelayLine::lengthFor(0.21, sampleRate)) }
{
}

void Reverb::setParams(const Params& values, double) VORN_NONBLOCKING
{
    // Size and damping outside 0 .. 1 would make the comb loops unstable.
    feedback = 0.28 * std::clamp(values[ReverbSize], 0.0, 1.0) + 0.7;
    damp = 0.4 * std::clamp(values[ReverbDamping], 0.0, 1.0);
    wet = values[ReverbMix];
    dry = 1.0 - values[ReverbMix];
    wet1 = 0.5 * values[ReverbWidth] + 0.5;
    wet2 = 0.5 * (1.0 - values[ReverbWidth]);
    predelaySamples = std::max(1.0, std::floor(values[ReverbPredelay] * 0.001 * sampleRate + 0.5));
}

void Reverb::channelReverb(int channel, const double* input, double* out, int count) VORN_NONBLOCKING
{
    // The combs read the mono input and add to the frames' sums, and each
    // all-pass reads the previous one's output of the same frame: so each
    // line (or group of lines) can run through the chunk in turn, in the
    // same order of sums and with the same results as frame by frame. Four
    // combs run side by side so that their filter chains overlap.
    std::fill(out, out + count, 0.0);
    auto& set = combs[channel];
    for (std::size_t first = 0; first < set.size(); first += 4)
    {
        Comb* group[4] = { &set[first], &set[first + 1], &set[first + 2], &set[first + 3] };
        DelayLine* const lines[4] = { &group[0]->line, &group[1]->line, &group[2]->line, &group[3]->line };
        double store[4] = { group[0]->filterStore, group[1]->filterStore, group[2]->filterStore, group[3]->filterStore };
        DelayLine::cycleTogether(lines, count, [&](float* const slots[4], int i) VORN_NONBLOCKING {
            double sum = out[i];
            for (int k = 0; k < 4; ++k)
            {
                const double y = *slots[k];
                store[k] = store[k] * damp + y * (1.0 - damp);
                *slots[k] = static_cast<float>(store[k] * feedback + input[i]);
                sum += y;
            }
            out[i] = sum;
        });
        for (int k = 0; k < 4; ++k) group[k]->filterStore = store[k];
    }
    for (DelayLine& pass : allPasses[channel])
        pass.cycle(count, [&](float& slot, int i) VORN_NONBLOCKING {
            const double b = slot;
            slot = static_cast<float>(out[i] + 0.5 * b);
            out[i] = b - out[i];
        });
}

void Reverb::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    double input[chunkFrames], rev[2][chunkFrames];
    float delayed[2][chunkFrames];
    for (int start = 0; start < count; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, count - start);
        float* l = left + start;
        float* r = right + start;
        predelay[0].pushAndRead(l, n, predelaySamples, delayed[0]);
        predelay[1].pushAndRead(r, n, predelaySamples, delayed[1]);
        // One mono input feeds both channels.
        for (int i = 0; i < n; ++i) input[i] = (double(delayed[0][i]) + double(delayed[1][i])) * 0.015;
        channelReverb(0, input, rev[0], n);
        channelReverb(1, input, rev[1], n);
        for (int i = 0; i < n; ++i)
        {
            const double dl = l[i], dr = r[i];
            l[i] = static_cast<float>((wet1 * rev[0][i] + wet2 * rev[1][i]) * wet * 3.0 + dl * dry);
            r[i] = static_cast<float>((wet1 * rev[1][i] + wet2 * rev[0][i]) * wet * 3.0 + dr * dry);
        }
    }
}

// ---- Resonator ----

Resonator::Resonator(double sampleRate)
    : sampleRate(sampleRate),
      lines { DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)), DelayLine(DelayLine::lengthFor(lineSeconds, sampleRate)) }
{
}

void Resonator::setParams(const Params& newValues, double) VORN_NONBLOCKING
{
    values = newValues;
    // A frequency of 0 or below has no period: ring at the shortest one.
    const double f = values[ResonatorFrequency];
    period = f > 0.0 ? std::max(1.0, sampleRate / f) : 1.0;
}

void Resonator::process(float* left, float* right, int count, const float*, const float*) VORN_NONBLOCKING
{
    const double feedback = loopFeedback(values[ResonatorFeedback]);
    // Damping outside 0 .. 1 would make the loop filter unstable.
    const double damping = std::clamp(values[ResonatorDamping], 0.0, 1.0);
    const double mix = values[ResonatorMix];
    for (int i = 0; i < count; ++i)
    {
        float* io[2] = { left + i, right + i };
        for (int c = 0; c < 2; ++c)
        {
            const double x = *io[c];
            const double v = lines[c].read(double(lines[c].writeIndex()) - period);
            lowpass[c] = (1.0 - damping) * v + damping * lowpass[c];
            lines[c].push(static_cast<float>(0.5 * x + lowpass[c] * feedback));
            *io[c] = static_cast<float>(x * (1.0 - mix) + v * mix);
        }
    }
}

} // namespace vorn::fx
