// Fuzz target: a "mixtest" request without its files. The assets it
// describes are made in memory (a ramp of the described size, up to 4096
// frames) instead of being read; the mix document then goes through the mix
// reader (tracks, clips, chains of built-in effects, curves, MIDI, tempo
// map, routing, the memory budget) and, when it is accepted, a few blocks are
// rendered. A document may hold up to the 2 GiB budget in effect lines, which
// takes far too long to fill and free under the sanitizers: built-in effects
// run at no more than 16 kHz here, and inputs naming more than 16 of them are
// skipped (the unit tests read such documents).
#include "app/Fields.h"
#include "app/Json.h"
#include "engine/Engine.h"
#include "engine/Mix.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

namespace
{
std::shared_ptr<vorn::EngineAsset> assetOf(const juce::var& description)
{
    auto asset = std::make_shared<vorn::EngineAsset>();
    asset->channels = static_cast<std::int32_t>(vorn::integer(description, "channels", 1, 32));
    asset->frames = std::min<std::int64_t>(vorn::integer(description, "frames", 1, 536870912), 4096);
    const auto count = static_cast<std::size_t>(asset->channels * asset->frames);
    asset->samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        asset->samples[i] = static_cast<float>(i % 97) / 48.0f - 1.0f;
    return asset;
}

void runMix(const juce::var& request)
{
    vorn::Engine engine;
    engine.deviceSampleRate = std::min(vorn::number(request, "sampleRate", 8000, 384000), 16000.0);
    for (const auto& description : vorn::arrayOrNone(request.getProperty("assets", {})))
    {
        const auto id = vorn::integer(description, "id", 1, 1073741824);
        engine.assets[static_cast<std::int32_t>(id)] = assetOf(description);
    }
    juce::StringArray missing;
    engine.setMix(vorn::readMix(engine, vorn::field(request, "mix"), missing));

    const auto frames = std::min<std::int64_t>(vorn::integer(request, "frames", 1, 16777216), 2048);
    const auto block = static_cast<int>(vorn::integer(request, "block", 1, 16384));
    std::vector<float> left(static_cast<std::size_t>(frames));
    std::vector<float> right(static_cast<std::size_t>(frames));
    engine.renderOffline(block, frames, left.data(), right.data());
}

std::size_t effectNames(std::string_view text)
{
    std::size_t count = 0;
    for (auto at = text.find("\"fx\""); at != std::string_view::npos; at = text.find("\"fx\"", at + 1))
        ++count;
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (effectNames(text) > 16)
        return 0;
    try
    {
        runMix(vorn::parseJson(text));
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
