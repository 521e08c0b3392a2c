#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "realtime/Nonblocking.h"

namespace vorn::fx {

// Circular sample buffer with a linearly interpolated read. Sized once at
// construction (at least 4 samples) and never resized.
class DelayLine
{
public:
    explicit DelayLine(std::int64_t requestedLength)
        : buffer(static_cast<std::size_t>(std::max<std::int64_t>(4, requestedLength)), 0.0f)
    {
    }

    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // Samples needed to hold `seconds` at `sampleRate`.
    static std::int64_t lengthFor(double seconds, double sampleRate)
    {
        return static_cast<std::int64_t>(std::ceil(seconds * sampleRate));
    }

    std::int64_t length() const VORN_NONBLOCKING { return static_cast<std::int64_t>(buffer.size()); }

    // Index of the next sample to write.
    std::int64_t writeIndex() const VORN_NONBLOCKING { return write; }

    // Stores a sample at the write index and advances it.
    void push(float sample) VORN_NONBLOCKING
    {
        buffer[static_cast<std::size_t>(write)] = sample;
        write = write + 1 == length() ? 0 : write + 1;
    }

    // Sample at a fractional position; any position wraps around the buffer.
    float read(double position) const VORN_NONBLOCKING { return readFrom(buffer.data(), length(), position); }

    // The reads of the next `count` frames without writing in between:
    // out[i] = read(w_i - delays[i]), w_i being the write index i frames on.
    // The same as reading and pushing frame by frame when no read reaches a
    // sample those frames would write: every delay above `count` and below
    // length() - count - 2.
    void readAhead(const double* delays, float* out, int count) const VORN_NONBLOCKING
    {
        const float* data = buffer.data();
        const std::int64_t n = length();
        std::int64_t index = write;
        for (int i = 0; i < count; ++i)
        {
            const double d = delays[i];
            if (d >= 0.0 && d <= double(n))
            {
                const Near at(double(index) - d, n);
                out[i] = static_cast<float>(data[at.k] * (1.0 - at.frac) + data[at.next] * at.frac);
            }
            else
                out[i] = readFrom(data, n, double(index) - d);
            index = index + 1 == n ? 0 : index + 1;
        }
    }

    // readAhead() of two lines of the same length and write index (a
    // stereo pair written together) with the same delays, each position's
    // index and fraction worked out once for both. Every delay must lie
    // within 0 .. length(), so no position needs more than one wrap; the
    // results are those of readAhead().
    static void readAheadPair(const DelayLine& a, const DelayLine& b, const double* delays, float* outA, float* outB,
                              int count) VORN_NONBLOCKING
    {
        const float* dataA = a.buffer.data();
        const float* dataB = b.buffer.data();
        const std::int64_t n = a.length();
        std::int64_t index = a.write;
        for (int i = 0; i < count; ++i)
        {
            const Near at(double(index) - delays[i], n);
            outA[i] = static_cast<float>(dataA[at.k] * (1.0 - at.frac) + dataA[at.next] * at.frac);
            outB[i] = static_cast<float>(dataB[at.k] * (1.0 - at.frac) + dataB[at.next] * at.frac);
            index = index + 1 == n ? 0 : index + 1;
        }
    }

    // True when `other` has this line's length and write index.
    bool inStepWith(const DelayLine& other) const VORN_NONBLOCKING
    {
        return length() == other.length() && write == other.write;
    }

    // Stores `count` samples in turn, as `count` pushes do.
    void pushAll(const float* samples, int count) VORN_NONBLOCKING
    {
        float* data = buffer.data();
        const std::int64_t n = length();
        std::int64_t index = write;
        for (int i = 0; i < count; ++i)
        {
            data[index] = samples[i];
            index = index + 1 == n ? 0 : index + 1;
        }
        write = index;
    }

    // `count` pushes, each followed by a read `delay` samples back from the
    // new write index, as push() then read(writeIndex() - delay) frame by
    // frame gives (write, advance, then read): out[i] is the read after
    // samples[i] went in. The reads of a whole stretch are done after its
    // writes where that gives the same results.
    void pushAndRead(const float* samples, int count, double delay, float* out) VORN_NONBLOCKING
    {
        constexpr int stretch = 64;
        const std::int64_t n = length();
        if (!(delay >= 1.0 && delay + stretch + 2.0 < double(n)))
        {
            for (int i = 0; i < count; ++i)
            {
                push(samples[i]);
                out[i] = read(double(write) - delay);
            }
            return;
        }
        for (int start = 0; start < count; start += stretch)
        {
            const int m = std::min(stretch, count - start);
            // A delay of exactly one sample reads the sample just written and,
            // at weight 0, the slot after it: frame by frame that slot still
            // holds its old sample, so those are kept.
            float old[stretch];
            const bool oneSample = delay == 1.0;
            if (oneSample)
                for (int i = 0; i < m; ++i) old[i] = buffer[static_cast<std::size_t>((write + 1 + i) % n)];
            pushAll(samples + start, m);
            std::int64_t index = write - m;
            if (index < 0) index += n;
            for (int i = 0; i < m; ++i)
            {
                index = index + 1 == n ? 0 : index + 1;
                if (oneSample)
                    out[start + i] = static_cast<float>(double(samples[start + i]) * 1.0 + double(old[i]) * 0.0);
                else
                    out[start + i] = readFrom(buffer.data(), n, double(index) - delay);
            }
        }
    }

    // Runs `visit(slot, i)` on the next `count` slots from the write index
    // in turn, i = 0 .. count - 1, then advances the write index past them:
    // a loop that reads each slot's old sample and stores the new one in
    // place, as at() then push() frame by frame do.
    template <class Visit>
    void cycle(int count, Visit&& visit) VORN_NONBLOCKING
    {
        float* data = buffer.data();
        const std::int64_t n = length();
        int i = 0;
        while (i < count)
        {
            // Up to the end of the buffer, then on from its start.
            const int run = static_cast<int>(std::min<std::int64_t>(count - i, n - write));
            float* slot = data + write;
            for (int k = 0; k < run; ++k) visit(slot[k], i + k);
            i += run;
            write += run;
            if (write == n) write = 0;
        }
    }

    // cycle() of several lines side by side, so that independent work on
    // them overlaps: `visit(slots, i)` gets each line's slot of frame i.
    template <std::size_t K, class Visit>
    static void cycleTogether(DelayLine* const (&lines)[K], int count, Visit&& visit) VORN_NONBLOCKING
    {
        float* data[K];
        std::int64_t index[K], n[K];
        for (std::size_t k = 0; k < K; ++k)
        {
            data[k] = lines[k]->buffer.data();
            index[k] = lines[k]->write;
            n[k] = lines[k]->length();
        }
        for (int i = 0; i < count; ++i)
        {
            float* slots[K];
            for (std::size_t k = 0; k < K; ++k) slots[k] = data[k] + index[k];
            visit(slots, i);
            for (std::size_t k = 0; k < K; ++k) index[k] = index[k] + 1 == n[k] ? 0 : index[k] + 1;
        }
        for (std::size_t k = 0; k < K; ++k) lines[k]->write = index[k];
    }

    // How many frames (1 .. limit) can be read ahead of their writes when
    // every delay lies within shortest .. longest samples.
    int readAheadFrames(double shortest, double longest, int limit) const VORN_NONBLOCKING
    {
        if (!(longest + limit + 2.0 < double(length()) && shortest >= 2.0)) return 1;
        return static_cast<int>(std::min(double(limit), std::floor(shortest) - 1.0));
    }

    // Direct access to a stored sample, index in 0 .. length() - 1.
    float at(std::int64_t index) const VORN_NONBLOCKING { return buffer[static_cast<std::size_t>(index)]; }

    // The two indices and the fraction of a position within -n .. n, as
    // readFrom() finds them: floor by truncation, one wrap.
    struct Near
    {
        std::int64_t k, next;
        double frac;
        Near(double position, std::int64_t n) VORN_NONBLOCKING
        {
            k = static_cast<std::int64_t>(position);
            if (double(k) > position) --k;
            frac = position - double(k);
            if (k < 0) k += n;
            next = k + 1 == n ? 0 : k + 1;
        }
    };

private:

    static float readFrom(const float* data, std::int64_t n, double position) VORN_NONBLOCKING
    {
        // Positions too large for an integer index wrap first (fmod is exact);
        // infinities and NaN read index 0.
        if (!(std::fabs(position) < 4.0e15)) position = std::isfinite(position) ? std::fmod(position, double(n)) : 0.0;
        const double whole = std::floor(position);
        const double frac = position - whole;
        std::int64_t k = static_cast<std::int64_t>(whole);
        if (k < 0) k += n; // the usual case: write index minus a delay within the buffer
        if (k < 0 || k >= n) k = ((k % n) + n) % n;
        const std::int64_t next = k + 1 == n ? 0 : k + 1;
        return static_cast<float>(data[k] * (1.0 - frac) + data[next] * frac);
    }

    std::vector<float> buffer;
    std::int64_t write = 0;
};

} // namespace vorn::fx
