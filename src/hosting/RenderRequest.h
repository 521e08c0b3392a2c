#pragma once
// The validated timeline of a "render" or "preview" request: sample files,
// length, rate, tempo, time signature, tail, MIDI and parameter automation.
#include "app/SampleFile.h"
#include "hosting/MidiEvent.h"
#include "hosting/PluginReference.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vorn
{
struct TimeSignature
{
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
};

// Normalised values of one parameter, one per 256 timeline frames. A lane
// named by "id" or "name" has its `index` found once the plug-in is loaded
// (the "render" action finds it).
struct AutomationLane
{
    std::int32_t index = 0;
    std::vector<float> values;
    std::optional<ParameterKey> key;
};

class RenderRequest
{
public:
    // Throws the first problem found. `requireOutput` is false for "preview".
    RenderRequest(const juce::var& request, bool requireOutput);

    std::filesystem::path inputPath;
    std::filesystem::path outputPath;
    // "render" only: the key (side-chain) input, same layout and length
    // rule as the input; empty when absent.
    std::filesystem::path keyPath;
    std::int64_t frames = 0;
    std::int64_t tailFrames = 0;
    double sampleRate = 48000.0;
    double tempo = 120.0;
    TimeSignature timeSig;
    std::vector<MidiEvent> midi;
    std::vector<AutomationLane> automation;
    // "render" only ("midiPath" adds to `midi` too): the kinds of the input
    // and output files.
    SampleFormat inputFormat;
    SampleFormat outputFormat;
    SampleFormat keyFormat;
};

inline constexpr std::int64_t maxRenderFrames = 128'000'000;
inline constexpr int automationGrid = 256; // frames per automation value
} // namespace vorn
