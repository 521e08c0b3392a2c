/*
 * Builds test signals, runs them through effects made by name, and supplies reference filters and
 * comparisons. A test usually makes an effect with `makeEffect`, fills a `Stereo`, lets `run`
 * overwrite it in place, then compares it with a copy or with `filtered`. Effects keep their state
 * between runs, so a test that needs a fresh start makes a new one.
 */
#pragma once
// Small helpers for driving a built-in effect in tests.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fx/Biquad.h"
#include "fx/Effect.h"
#include "fx/Factory.h"

#include "TypicalSettings.h"

namespace vorn::fx::test {

// This is the default for effects, sines and reference filters alike. They must share one rate, or
// a reference filter would not match the one in the effect.
constexpr double rate = 48000.0;

// Both vectors must have the same length, since frames() looks at the left one only.
struct Stereo
{
    std::vector<float> left, right;
    int frames() const { return static_cast<int>(left.size()); }
    bool allFinite() const
    {
        for (int i = 0; i < frames(); ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                return false;
        return true;
    }
};

// Parameter array from key names; an unknown key fails the test.
inline Params params(const std::string& name, const Settings& settings)
{
    // Settings that are not listed stay 0, not at some default of the effect. A test must
    // therefore list every setting whose zero value would change its result.
    Params values {};
    const std::vector<std::string>* keys = paramKeys(name);
    if (keys == nullptr)
    {
        ADD_FAILURE() << "unknown effect " << name;
        return values;
    }
    for (const auto& [key, value] : settings)
    {
        bool found = false;
        for (std::size_t i = 0; i < keys->size(); ++i)
            if ((*keys)[i] == key)
            {
                // The position of a key in the list is its index in the array. A setting given
                // twice keeps the later value.
                values[i] = value;
                found = true;
            }
        if (!found) ADD_FAILURE() << name << " has no key " << key;
    }
    return values;
}

inline std::unique_ptr<Effect> makeEffect(const std::string& name, const Settings& settings, double sampleRate = rate)
{
    std::unique_ptr<Effect> effect = create(name, sampleRate);
    if (effect == nullptr)
    {
        ADD_FAILURE() << "cannot create " << name;
        return nullptr;
    }
    effect->setParams(params(name, settings), 120.0);
    return effect;
}

inline Stereo constant(double left, double right, int frames)
{
    // Values are rounded to float here, which is why exact expectations in the tests use float(x).
    return { std::vector<float>(frames, float(left)), std::vector<float>(frames, float(right)) };
}

inline Stereo sine(double frequency, double amplitude, int frames, double sampleRate = rate)
{
    Stereo s = constant(0, 0, frames);
    for (int i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = float(amplitude * std::sin(6.283185307179586 * frequency * i / sampleRate));
    return s;
}

// Deterministic white noise in [-amplitude, amplitude], different per channel.
inline Stereo noise(double amplitude, int frames, unsigned seed = 1)
{
    Stereo s = constant(0, 0, frames);
    unsigned state = seed * 2654435761u + 12345u;
    auto next = [&] {
        // The unsigned state wraps on overflow, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits map to -1 up to just under 1: 0 gives -1 and 2^23 gives 0.
        return amplitude * (double(state >> 8) / double(1u << 24) * 2.0 - 1.0);
    };
    for (int i = 0; i < frames; ++i)
    {
        // Both channels draw from one sequence in turn, so swapping these lines would swap the
        // channels' signals.
        s.left[i] = float(next());
        s.right[i] = float(next());
    }
    return s;
}

// Processes the whole signal in place in blocks of `block` frames.
inline void run(Effect& effect, Stereo& audio, const Stereo* key = nullptr, int block = 512)
{
    for (int pos = 0; pos < audio.frames(); pos += block)
    {
        // The last block may be shorter: 40 frames in blocks of 3 end with a block of 1.
        const int n = std::min(block, audio.frames() - pos);
        // The key is read at the same offset as the audio, so it must have at least as many
        // frames.
        effect.process(audio.left.data() + pos, audio.right.data() + pos, n,
                       key ? key->left.data() + pos : nullptr, key ? key->right.data() + pos : nullptr);
    }
}

// The signal through one section per channel designed with the given arguments.
inline Stereo filtered(const Stereo& in, int type, double frequency, double q, double gainDb, double sampleRate = rate)
{
    Stereo out = in;
    // Each section remembers earlier samples, so the channels cannot share one.
    Biquad l, r;
    l.design(type, frequency, q, gainDb, sampleRate);
    r.design(type, frequency, q, gainDb, sampleRate);
    l.enabled = r.enabled = true;
    for (int i = 0; i < in.frames(); ++i)
    {
        out.left[i] = float(l.process(in.left[i]));
        out.right[i] = float(r.process(in.right[i]));
    }
    return out;
}

inline double peakOf(const std::vector<float>& samples, int from = 0)
{
    double peak = 0;
    // An empty range gives 0. A NaN sample leaves the peak as it was, so `allFinite` is the check
    // for those.
    for (std::size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::fabs(double(samples[i])));
    return peak;
}

// Every frame of `actual` within `tolerance` of `expected`, both channels.
inline void expectClose(const Stereo& actual, const Stereo& expected, double tolerance, int from = 0)
{
    // A failed length check leaves only this function; the calling test goes on.
    ASSERT_EQ(actual.frames(), expected.frames());
    int failures = 0;
    // Reporting stops after five bad frames to keep the log short.
    for (int i = from; i < actual.frames() && failures < 5; ++i)
    {
        if (std::fabs(actual.left[i] - expected.left[i]) > tolerance || std::fabs(actual.right[i] - expected.right[i]) > tolerance)
        {
            ADD_FAILURE() << "frame " << i << ": got (" << actual.left[i] << ", " << actual.right[i] << ") expected ("
                          << expected.left[i] << ", " << expected.right[i] << ")";
            ++failures;
        }
    }
}

} // namespace vorn::fx::test
