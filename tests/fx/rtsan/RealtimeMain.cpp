// Runs every built-in effect under the real-time sanitizer. setParams,
// process and takeReduction are marked nonblocking, so any allocation, lock
// or system call inside them aborts with a report and a non-zero status.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fx/Factory.h"

namespace {

const char* const names[] = { "eq", "compressor", "limiter", "gate", "delay", "reverb", "chorus", "flanger", "phaser", "distortion", "bitcrusher",
                              "filter", "tremolo", "utility", "saturation", "deesser", "multiband", "transient", "autowah", "ringmod", "vibrato",
                              "exciter", "clipper", "graphiceq", "haas", "tapeecho", "resonator", "pitchshift", "lofi", "expander", "midside",
                              "trancegate", "pitchcorrect" };

// Parameter sets that reach the different paths: all zero, small values and
// large ascending ones (band modes, moving filters, long delays).
std::vector<vorn::fx::Params> parameterSets()
{
    vorn::fx::Params zeros {}, small {}, ascending {};
    for (int i = 0; i < 16; ++i)
    {
        small[i] = 0.5 + 0.1 * i;
        ascending[i] = 100.0 * (i + 1);
    }
    return { zeros, small, ascending };
}

} // namespace

int main()
{
    const int frames = 4096, block = 256;
    std::vector<float> left(frames), right(frames), keyLeft(frames), keyRight(frames);
    unsigned state = 1;
    for (int i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        left[i] = float(state >> 8) / float(1u << 24) - 0.5f;
        right[i] = -left[i] * 0.5f;
        keyLeft[i] = i % 64 < 32 ? 0.9f : 0.0f;
        keyRight[i] = keyLeft[i] * 0.5f;
    }

    int built = 0;
    double sink = 0.0;
    for (const char* name : names)
    {
        for (const vorn::fx::Params& values : parameterSets())
        {
            std::unique_ptr<vorn::fx::Effect> effect = vorn::fx::create(name, 48000.0);
            if (!effect) break;
            effect->setParams(values, 120.0);
            for (int pos = 0; pos < frames; pos += block)
            {
                const bool keyed = (pos / block) % 2 == 1;
                effect->process(left.data() + pos, right.data() + pos, block, keyed ? keyLeft.data() + pos : nullptr,
                                keyed ? keyRight.data() + pos : nullptr);
                sink += effect->takeReduction();
                effect->setParams(values, 90.0 + pos);
            }
            sink += left[frames - 1];
            ++built;
        }
    }
    std::printf("%d effect runs without real-time violations (%g)\n", built, sink);
    return built > 0 ? 0 : 1;
}
