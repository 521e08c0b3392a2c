#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/Actions.h"
#include "app/Fields.h"
#include "app/FiniteSamples.h"
#include "app/OutputFile.h"
#include "app/SmallFile.h"
#include "fx/FxTestRequest.h"

namespace vorn {
namespace {

// The bytes of a planar stereo file of exactly `frames` frames: all left
// samples, then all right samples.
LargeVector<char> readPlanar(const std::filesystem::path& file, std::int64_t frames)
{
    LargeVector<char> bytes = readSmallFile(file);
    require(bytes.size() == static_cast<std::size_t>(frames) * 2 * sizeof(float), "Input size mismatch");
    // A nonfinite input sample would otherwise be reported as the effect's fault.
    require(allFinite(bytes.data(), std::size_t(frames) * 2), "Input contains a nonfinite sample");
    return bytes;
}

// Copies n floats starting at frame `pos` of one channel of a planar file image.
void load(const LargeVector<char>& file, std::int64_t channelStart, std::int64_t pos, int n, float* to)
{
    std::memcpy(to, file.data() + (channelStart + pos) * sizeof(float), static_cast<std::size_t>(n) * sizeof(float));
}

void store(LargeVector<char>& file, std::int64_t channelStart, std::int64_t pos, int n, const float* from)
{
    std::memcpy(file.data() + (channelStart + pos) * sizeof(float), from, static_cast<std::size_t>(n) * sizeof(float));
}

} // namespace

juce::var fxtest(const juce::var& request)
{
    const FxTestRequest job(request);
    const std::int64_t frames = job.frames;
    const std::int64_t block = job.block;
    const std::unique_ptr<fx::Effect> effect = job.createEffect();

    // The input is read whole before the output is opened, so both may be one
    // file. Audio is processed block by block through small channel buffers
    // and written back into the file image, which is then written out.
    LargeVector<char> audio = readPlanar(job.inputPath, frames);
    LargeVector<char> key;
    if (has(request, "keyPath")) key = readPlanar(path(text(request, "keyPath")), frames);

    // Opened before the work, so a path that is no regular file is refused
    // before any processing; the previous output stays until the end.
    auto output = outputFileOf(path(text(request, "outputPath")));

    const int blockFrames = static_cast<int>(std::min(block, frames));
    std::vector<float> buffers(static_cast<std::size_t>(blockFrames) * (key.empty() ? 2 : 4));
    float* left = buffers.data();
    float* right = left + blockFrames;
    float* keyLeft = key.empty() ? nullptr : right + blockFrames;
    float* keyRight = key.empty() ? nullptr : keyLeft + blockFrames;
    for (std::int64_t pos = 0; pos < frames; pos += block)
    {
        const int n = static_cast<int>(std::min(block, frames - pos));
        load(audio, 0, pos, n, left);
        load(audio, frames, pos, n, right);
        if (!key.empty())
        {
            load(key, 0, pos, n, keyLeft);
            load(key, frames, pos, n, keyRight);
        }
        effect->process(left, right, n, keyLeft, keyRight);
        require(allFinite(left, std::size_t(n)) && allFinite(right, std::size_t(n)), "Effect produced a nonfinite sample");
        store(audio, 0, pos, n, left);
        store(audio, frames, pos, n, right);
    }

    output.write(audio.data(), audio.size());
    output.commit("Output write failed");
    return object({ { "ok", true }, { "frames", static_cast<juce::int64>(frames) } });
}

} // namespace vorn
