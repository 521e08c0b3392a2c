#pragma once
// A private engine with in-memory assets, for rendering small mixes whose
// output can be worked out by hand.
#include "engine/Engine.h"
#include "engine/Mix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::test
{
// Parses JSON text; fails the test on a syntax error.
juce::var json(const std::string& text);

// A mix document at 48 kHz, 120 bpm, 4/4 with the given length and tracks
// (a JSON array) and optional extra members ("master": ..., ...).
std::string mixJson(std::int64_t length, const std::string& tracks, const std::string& extra = "");

// One track: clips JSON array, then extra members.
std::string trackJson(const std::string& clips, const std::string& extra = "");

// One clip member list (asset, start, offset, length, fades, gain).
std::string clipJson(int asset, std::int64_t start, std::int64_t length, std::int64_t offset = 0,
                     std::int64_t fadeIn = 0, std::int64_t fadeOut = 0, double gain = 1.0);

// `count` copies of a JSON element joined by commas; "{i}" in the element
// becomes the copy's index and "{next}" the index after it.
std::string repeated(int count, const std::string& element);

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

class EngineFixture : public ::testing::Test
{
protected:
    EngineFixture() { engine.deviceSampleRate = 48000.0; }

    // Stores a channel-planar asset under `id`.
    void addAsset(int id, int channels, std::vector<float> samples);
    // Reads and publishes a mix document; the missing list is kept in `missing`.
    std::shared_ptr<EngineMix> publish(const std::string& document);
    Stereo render(std::int64_t frames, int block);

    Engine engine;
    juce::StringArray missing;
};

// Expects every value to match within 1e-6.
void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected);
} // namespace vorn::test
