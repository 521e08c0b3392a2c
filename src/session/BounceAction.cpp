// "bounce": a mix document with hosted plug-ins rendered offline into a file,
// for batch work. The "mixtest" request plus "slots" (each as the session's
// "slot" command), loaded before the render; the output is written block by
// block, so its length is not bounded by memory.
#include "session/BounceAction.h"

#include "app/Fields.h"
#include "app/JobProgress.h"
#include "app/OutputFile.h"
#include "engine/Asset.h"
#include "engine/Bounce.h"
#include "engine/Engine.h"
#include "engine/Mix.h"
#include "engine/StreamedAssets.h"
#include "hosting/PluginReference.h"
#include "sandbox/parent/Client.h"
#include "session/InProcessSlot.h"
#include "session/SandboxedSlot.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vorn
{
namespace
{
constexpr int defaultBlock = 512;
constexpr int defaultLoadSeconds = 60;

struct SandboxLoad
{
    juce::String name;
    std::unique_ptr<sandbox::Client> client;
    int limitSeconds = defaultLoadSeconds;
    std::chrono::steady_clock::time_point giveUpAt;
};

// Only an explicit false, 0 or null keeps the plug-in in this process.
bool inProcess(const juce::var& slot)
{
    return has(slot, "sandbox") && !static_cast<bool>(slot["sandbox"]);
}

// Every entry of "slots" into the engine under its name: the sandboxes all
// start first and load side by side while the in-process plug-ins load here.
void loadSlots(Engine& engine, const juce::Array<juce::var>& entries, int block, JobProgress& progress)
{
    std::vector<SandboxLoad> sandboxes;
    std::vector<std::pair<juce::String, juce::var>> inThisProcess;
    for (const auto& entry : entries)
    {
        const auto name = text(entry, "slot");
        if (inProcess(entry))
        {
            inThisProcess.emplace_back(name, entry);
            continue;
        }
        SandboxLoad load;
        load.name = name;
        if (has(entry, "timeoutSeconds"))
            load.limitSeconds = static_cast<int>(integer(entry, "timeoutSeconds", 1, 86400));
        load.client = std::make_unique<sandbox::Client>(readPluginReference(entry), engine.deviceSampleRate, block,
                                                        sandbox::Client::StartOnly {});
        load.giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(load.limitSeconds);
        sandboxes.push_back(std::move(load));
    }
    for (const auto& [name, entry] : inThisProcess)
    {
        progress.checkCancelled();
        engine.putSlot(name, loadInProcessSlot(readPluginReference(entry), engine.deviceSampleRate, block));
    }
    for (auto& load : sandboxes)
    {
        while (!load.client->loadFinished(std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
                                          load.giveUpAt, load.limitSeconds))
            progress.checkCancelled();
        engine.putSlot(load.name, std::make_shared<SandboxedSlot>(std::move(load.client)));
    }
}

// The message of a slot that failed during the render, or empty.
juce::String failedSlot(Engine& engine, std::chrono::milliseconds stallLimit)
{
    for (const auto& [name, entry] : engine.allSlots())
    {
        if (entry->failed())
            return slotFailedDuringBounce(name, *entry, stallLimit);
    }
    return {};
}
} // namespace

juce::var bounce(const juce::var& request)
{
    JobProgress progress(request);
    Engine engine;
    const auto& document = field(request, "mix");
    engine.deviceSampleRate = number(document, "sampleRate", 8000, 384000);
    if (has(request, "sampleRate"))
        require(number(request, "sampleRate", 8000, 384000) == engine.deviceSampleRate,
                "sampleRate differs from the mix's");
    const int threads = has(request, "threads") ? static_cast<int>(integer(request, "threads", 1, 64))
                                                : Engine::renderThreadsOfMachine();
    engine.useRenderThreads(threads);
    const int block = has(request, "block") ? static_cast<int>(integer(request, "block", 16, 16384)) : defaultBlock;
    engine.sizeForBlocks(block);
    const auto settings = readBounceRequest(request);
    for (const auto& description : arrayOrNone(request.getProperty("assets", {})))
        require(!sameFile(path(text(description, "path")), settings.outputPath), "outputPath must not overwrite an asset");
    auto output = outputFileOf(settings.outputPath);

    // Read as the render reaches them, so the render starts at once.
    StreamedAssets assets;
    for (const auto& description : arrayOrNone(request.getProperty("assets", {})))
    {
        auto asset = assets.describe(description);
        engine.assets[static_cast<std::int32_t>(integer(description, "id", 1, 1073741824))] = std::move(asset);
    }
    loadSlots(engine, arrayOrNone(request.getProperty("slots", {})), block, progress);
    // Prepared offline before the mix is read: the compensation takes the
    // latencies the plug-ins report for this render.
    engine.runSlotsOffline(true, settings.stallLimit);

    juce::StringArray missing;
    const std::shared_ptr<EngineMix> mix = readMix(engine, document, missing);
    require(missing.isEmpty(), "Missing assets or plugins");
    assets.attach(*mix);
    engine.setMix(mix);
    const auto total = bounceFrames(settings, *mix);

    engine.beginOffline(static_cast<double>(settings.from));
    progress.start(total);
    const auto frames = renderBounce(engine, *mix, settings, output, [&](std::int64_t done, std::int64_t) {
        progress.advance(done);
        const auto failure = failedSlot(engine, settings.stallLimit);
        if (failure.isNotEmpty())
            throw std::runtime_error(failure.toStdString());
    }, [&assets](std::int64_t position, int frames) { assets.prepareBlock(position, frames); });
    const auto failure = failedSlot(engine, settings.stallLimit);
    if (failure.isNotEmpty())
        throw std::runtime_error(failure.toStdString());
    progress.checkCancelled();
    output.commit("Output write failed");
    progress.finish();
    return object({ { "ok", true }, { "frames", static_cast<juce::int64>(frames) } });
}
} // namespace vorn
