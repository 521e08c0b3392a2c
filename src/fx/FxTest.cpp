#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "app/Actions.h"
#include "app/Fields.h"
#include "app/SmallFile.h"
#include "fx/Factory.h"
#include "fx/ReadValues.h"

namespace vorn {
namespace {

// A planar stereo file of exactly `frames` frames: all left samples, then all right.
std::vector<float> readPlanar(const juce::var& request, const char* member, std::int64_t frames)
{
    const std::vector<char> bytes = readSmallFile(path(text(request, member)));
    require(bytes.size() == static_cast<std::size_t>(frames) * 2 * sizeof(float), "Input size mismatch");
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

} // namespace

juce::var fxtest(const juce::var& request)
{
    const std::string type = text(request, "type").toStdString();
    const double sampleRate = number(request, "sampleRate", 8000, 384000);
    const double tempo = number(request, "tempo", 1, 1000);
    const std::int64_t frames = integer(request, "frames", 1, 67108864);
    const std::int64_t block = integer(request, "block", 1, 1048576);

    std::unique_ptr<fx::Effect> effect = fx::create(type, sampleRate);
    require(effect != nullptr, "Unknown built-in effect");
    // Optional members: a missing "params" sets every parameter to 0.
    const juce::DynamicObject* members = request.getDynamicObject();
    require(members != nullptr, "Expected a JSON object");
    effect->setParams(readValues(type, members->getProperty("params")), tempo);

    // The input is read whole before the output is opened, so both may be one file.
    std::vector<float> audio = readPlanar(request, "inputPath", frames);
    std::vector<float> key;
    if (members->hasProperty("keyPath")) key = readPlanar(request, "keyPath", frames);

    float* left = audio.data();
    float* right = audio.data() + frames;
    for (std::int64_t pos = 0; pos < frames; pos += block)
    {
        const int n = static_cast<int>(std::min(block, frames - pos));
        const float* keyLeft = key.empty() ? nullptr : key.data() + pos;
        const float* keyRight = key.empty() ? nullptr : key.data() + frames + pos;
        effect->process(left + pos, right + pos, n, keyLeft, keyRight);
    }

    std::ofstream out(path(text(request, "outputPath")), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
    require(!out.fail() && !out.bad(), "Output write failed");
    return object({ { "ok", true }, { "frames", static_cast<juce::int64>(frames) } });
}

} // namespace vorn
