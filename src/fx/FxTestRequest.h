#pragma once
// The members of an "fxtest" request read before any file is opened: the
// effect, its rate, tempo, length, block size and parameters, and the input
// file. The key and output files are read after the input, as the action
// has always read them.
#include "fx/Effect.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vorn
{
class FxTestRequest
{
public:
    // Throws the first problem found.
    explicit FxTestRequest(const juce::var& request);

    // A new effect of `type` at the request's rate, its parameters set.
    std::unique_ptr<fx::Effect> createEffect() const;

    std::string type;
    double sampleRate = 48000.0;
    double tempo = 120.0;
    std::int64_t frames = 0;
    std::int64_t block = 0;
    fx::Params params{};
    std::filesystem::path inputPath;
};
} // namespace vorn
