// "mixtest": renders a mix document offline into a channel-planar float file.
#include "engine/MixTest.h"

#include "app/Fields.h"
#include "app/FiniteSamples.h"
#include "app/JobProgress.h"
#include "app/OutputFile.h"
#include "app/SampleFile.h"
#include "engine/Asset.h"
#include "engine/Engine.h"
#include "engine/Mix.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorn
{
namespace
{
// The planar render as an interleaved stereo audio file, a piece at a time.
void writeSoundFile(OutputFile& output, const SampleFormat& format, const std::vector<float>& samples,
                    std::int64_t frames, double rate)
{
    // The count of 2 is the channels; the reads below rely on it.
    SoundFileWriter sound(output, format, 2, rate);
    constexpr std::int64_t piece = 8192;
    // A short render needs no full piece: 100 frames take 200 floats, not 16384.
    std::vector<float> interleaved(2 * static_cast<std::size_t>(std::min(piece, frames)));
    for (std::int64_t from = 0; from < frames; from += piece)
    {
        const auto length = std::min(piece, frames - from);
        for (std::int64_t k = 0; k < length; ++k)
        {
            // The left plane fills the first `frames` floats and the right plane the rest. With
            // 10000 frames the second piece starts at 8192, is 1808 long, and its first pair is
            // samples[8192] and samples[18192].
            interleaved[2 * static_cast<std::size_t>(k)] = samples[static_cast<std::size_t>(from + k)];
            interleaved[2 * static_cast<std::size_t>(k) + 1] = samples[static_cast<std::size_t>(frames + from + k)];
        }
        require(sound.write(interleaved.data(), length), "Output write failed");
    }
    // Closing comes before the caller's commit and can still fail with an error of its own.
    sound.close("Output write failed");
}
} // namespace

// Reads the request in the order its parts depend on each other: rate and assets go into the
// engine, then the mix is read against it. The render is held in memory as a whole and checked
// before a sample is written, so a failed render never reaches the commit.
juce::var mixtest(const juce::var& request)
{
    JobProgress progress(request);
    Engine engine;
    engine.deviceSampleRate = number(request, "sampleRate", 8000, 384000);
    const int threads = has(request, "threads") ? static_cast<int>(integer(request, "threads", 1, 64))
                                                : Engine::renderThreadsOfMachine();
    engine.useRenderThreads(threads);

    readAssets(arrayOrNone(request.getProperty("assets", {})), threads,
               [&](const juce::var& description, std::shared_ptr<EngineAsset> asset) {
                   const auto id = integer(description, "id", 1, 1073741824);
                   // Stored by id, which is how the engine finds it; if an id comes twice, the
                   // asset delivered last stays.
                   engine.assets[static_cast<std::int32_t>(id)] = std::move(asset);
               });

    // readMix collects what it could not find here, so the refusal follows once the whole mix has
    // been read.
    juce::StringArray missing;
    engine.setMix(readMix(engine, field(request, "mix"), missing));
    require(missing.isEmpty(), "Missing assets or plugins");

    const auto frames = integer(request, "frames", 1, 16777216);
    const auto block = static_cast<int>(integer(request, "block", 1, 16384));
    const auto outputPath = path(text(request, "outputPath"));
    // Compared as files rather than as text, and before the output is set up.
    for (const auto& description : arrayOrNone(request.getProperty("assets", {})))
        require(!sameFile(path(text(description, "path")), outputPath), "outputPath must not overwrite an asset");
    const auto outputFormat = requestFormat(request, "output", {"output"});
    auto output = outputFileOf(outputPath);

    // Two planes in one block, left then right; the largest request, 16777216 frames, takes 128
    // MiB.
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2, 0.0f);
    const bool withSpectrum = has(request, "scope");
    // Has to be set before the render, because the reply takes its spectrum from the engine
    // afterwards.
    if (withSpectrum)
        engine.scopeSource.exchange(static_cast<std::int32_t>(integer(request, "scope", -1, 1048576)));

    progress.start(frames);
    engine.renderOffline(block, frames, samples.data(), samples.data() + frames,
                         [&progress](std::int64_t done) { progress.advance(done); });
    // Assets play nonfinite values as silence, so such a sample comes from
    // the mix itself (an effect, or gains beyond the float range).
    require(allFinite(samples.data(), samples.size()), "Mix produced a nonfinite sample");

    // Raw output is the planar block as it stands; other formats need the channels interleaved.
    if (outputFormat.isRaw())
        output.write(samples.data(), samples.size() * sizeof(float));
    else
        writeSoundFile(output, outputFormat, samples, frames, engine.deviceSampleRate);
    // The last look for a cancel comes before the commit, after which the output is in place.
    progress.checkCancelled();
    output.commit("Output write failed");
    progress.finish();

    if (!withSpectrum)
        return object({ { "ok", true }, { "frames", static_cast<juce::int64>(frames) } });
    return object({ { "ok", true }, { "frames", static_cast<juce::int64>(frames) }, { "spectrum", engine.spectrum() } });
}
} // namespace vorn
