// Times the preview's device callback with a chain of 32 pass-through test
// VST3 effects, at 512-frame blocks and 48 kHz, and prints the time per
// block as a fraction of the block's duration: median and 99th percentile.
//
//   vorn_preview_bench [blocks]      (default 4000 blocks, after 200 warm-up blocks)
#include "hosting/PluginReference.h"
#include "hosting/RenderRequest.h"
#include "hosting/SelectedPlugin.h"
#include "live/LivePreview.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 4000;
    constexpr int chainLength = 32;
    constexpr int blockFrames = 512;
    constexpr double rate = 48000.0;
    // Declared before the plug-in instances so that it is destroyed after them; the framework must
    // be up for as long as they live.
    const juce::ScopedJuceInitialiser_GUI gui;

    // The path goes through JSON::toString so that quotes and backslashes in it are escaped.
    const auto member = juce::JSON::parse("{\"pluginPath\": " + juce::JSON::toString(juce::String(VORN_TEST_EFFECT_VST3)) + "}");
    const auto plugin = vorn::readPluginReference(member);
    vorn::SelectedPlugin selection(plugin);
    const auto* description = selection.choose(plugin);
    // This vector owns the plug-ins, while chain holds plain pointers to them in the same order
    // for the preview. Both are declared before the preview, so the plug-ins outlive it.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<juce::AudioProcessor*> chain;
    for (int m = 0; m < chainLength; ++m)
    {
        instances.push_back(selection.create(*description, rate));
        vorn::configureStereo(*instances.back(), false);
        instances.back()->setNonRealtime(false);
        chain.push_back(instances.back().get());
    }

    // Ten seconds of noise at the device's rate, looping.
    const vorn::RenderRequest timeline(juce::JSON::parse(R"({"inputPath": "x", "frames": 480000, "sampleRate": 48000,
        "tempo": 120, "timeSig": {"num": 4, "den": 4}})"), false);
    // The fixed seed gives the same noise on every run. 480,000 frames are ten seconds at 48 kHz,
    // so two channels take 960,000 samples.
    juce::Random random(7);
    std::vector<float> input(2 * 480000);
    for (auto& sample : input)
        sample = random.nextFloat() - 0.5f;
    vorn::LivePreview preview(chain, std::move(input), false, timeline, 0);
    for (auto* processor : chain)
        processor->setPlayHead(&preview.playHead);
    preview.start(rate, blockFrames);

    std::vector<float> left(blockFrames), right(blockFrames);
    float* outputs[] = {left.data(), right.data()};
    std::vector<double> fractions;
    // A block lasts 512 / 48000 s, about 10.67 ms, so a callback that takes 0.1067 ms is recorded
    // as 0.01 and printed as 1 %.
    const double blockSeconds = blockFrames / rate;
    // Blocks with a negative number are the warm-up: they run through the same callback but leave
    // no figure.
    for (int b = -200; b < blocks; ++b)
    {
        const auto start = std::chrono::steady_clock::now();
        // Called from this loop back to back, with no wait for a block's duration to pass. There
        // are no device inputs, hence the null pointer and the count of 0.
        preview.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, blockFrames, {});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (b >= 0)
            fractions.push_back(took.count() / blockSeconds);
    }
    preview.audioDeviceStopped();
    // The play head is a member of the preview, which is destroyed before the plug-ins, so they
    // must let go of it first.
    for (auto* processor : chain)
        processor->setPlayHead(nullptr);

    std::sort(fractions.begin(), fractions.end());
    // Picks an element of the sorted list, rounding the position down without interpolating: with
    // 4,000 blocks the median is element 1999 and the 99th percentile element 3959.
    const auto at = [&](double q) { return fractions[static_cast<size_t>(q * (fractions.size() - 1))]; };
    std::printf("preview callback, %d pass-through VST3 effects, %d frames at %.0f Hz, %d blocks\n", chainLength,
                blockFrames, rate, blocks);
    std::printf("time per block / block duration: median %.2f %%, p99 %.2f %%, max %.2f %%\n", 100 * at(0.5),
                100 * at(0.99), 100 * fractions.back());
    return 0;
}
