// A chain of 8 pass-through test effects, processed block by block (512
// frames at 48 kHz) in this process and then each in its own sandbox: the
// time of every plug-in call, and the extra time a sandboxed call costs.
// Started by a client with a sandbox request file, this program is the
// sandbox itself (the client starts "this same program").
#include "SandboxChild.h"
#include "main/Run.h"
#include "hosting/PluginReference.h"
#include "hosting/SelectedPlugin.h"
#include "sandbox/parent/Client.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int chainLength = 8;
constexpr int frames = 512;
constexpr double rate = 48000.0;

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Summary of one set of call times, in microseconds.
struct Figures
{
    double median;
    double p99;
    double max;
};

// Takes its own copy, since sorting would reorder the caller's list. Positions are rounded down:
// 10,000 blocks through 8 effects give 80,000 values, so the median is element 39999 and p99
// element 79199. The list must not be empty, which the minimum of 100 blocks in main ensures.
Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
    return { at(0.5), at(0.99), values.back() };
}

// A ramp from 0 to 0.511 on the left and its negative on the right, so the two channels differ and
// the input is the same on every run.
juce::AudioBuffer<float> signal()
{
    juce::AudioBuffer<float> buffer(2, frames);
    for (int k = 0; k < frames; ++k)
    {
        buffer.setSample(0, k, 0.001f * static_cast<float>(k));
        buffer.setSample(1, k, -0.001f * static_cast<float>(k));
    }
    return buffer;
}
} // namespace

int main(int argc, char** argv)
{
    // This test comes before anything else: in a sandbox the arguments belong to the client's
    // request, and reading them as a block count would start the whole benchmark again.
    if (vorn::test::startedAsSandbox(argc, argv))
        return vorn::run(argc, argv);
    // Smaller counts are raised to 100, and so is text that is not a number, which atoi turns into
    // 0.
    const int blocks = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    juce::ScopedJuceInitialiser_GUI framework;

    const auto pluginChoice = juce::JSON::parse(juce::String(R"({"pluginPath": )") +
                                        juce::JSON::toString(juce::String(VORN_TEST_EFFECT_VST3)) + "}");
    const auto plugin = vorn::readPluginReference(pluginChoice);
    const auto input = signal();
    juce::MidiBuffer midi;
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying(true);

    // In this process.
    std::vector<double> local;
    {
        // The scope ends the in-process plug-ins before the first sandbox is started, so the two
        // chains never exist side by side.
        vorn::SelectedPlugin selection(plugin);
        const auto* description = selection.choose(plugin);
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> chain;
        for (int i = 0; i < chainLength; ++i)
        {
            chain.push_back(selection.create(*description, rate));
            vorn::configureStereo(*chain.back(), false);
            chain.back()->setRateAndBufferSizeDetails(rate, frames);
            chain.back()->prepareToPlay(rate, frames);
        }
        // One buffer runs through the whole chain and on into the next block. The effects pass it
        // through, so the signal does not build up over thousands of blocks.
        auto buffer = input;
        for (int b = 0; b < blocks; ++b)
            for (auto& instance : chain)
            {
                // Each call is timed by itself, so a block adds eight values, one for each
                // plug-in.
                const auto start = Clock::now();
                instance->processBlock(buffer, midi);
                local.push_back(microseconds(Clock::now() - start));
            }
        for (auto& instance : chain)
            instance.reset();
    }

    // Each plug-in in its own sandbox.
    std::vector<double> sandboxed;
    int late = 0;
    {
        std::vector<std::unique_ptr<vorn::sandbox::Client>> chain;
        // One client for each place in the chain, at the same rate and block size as the
        // in-process plug-ins.
        for (int i = 0; i < chainLength; ++i)
            chain.push_back(std::make_unique<vorn::sandbox::Client>(plugin, rate, frames));
        auto buffer = input;
        for (int b = 0; b < blocks; ++b)
        {
            // The position moves on by 512 samples a block, so block 3 starts at 1536. The block
            // number is widened to 64 bits before the multiplication, so long runs cannot overflow
            // an int.
            position.setTimeInSamples(static_cast<juce::int64>(b) * frames);
            for (auto& client : chain)
            {
                const auto start = Clock::now();
                // A failed call is counted, yet its time is still recorded below, so the sandboxed
                // figures include it.
                if (!client->process(buffer, midi, position, rate))
                    ++late;
                sandboxed.push_back(microseconds(Clock::now() - start));
            }
        }
    }

    const auto l = figures(local);
    const auto s = figures(sandboxed);
    std::printf("%d blocks of %d frames at %.0f Hz through a chain of %d pass-through test effects\n", blocks, frames,
                rate, chainLength);
    std::printf("%-28s %10s %10s %10s\n", "time per plug-in call (us)", "median", "p99", "max");
    std::printf("%-28s %10.2f %10.2f %10.2f\n", "in process", l.median, l.p99, l.max);
    std::printf("%-28s %10.2f %10.2f %10.2f\n", "sandboxed", s.median, s.p99, s.max);
    // These are differences between the two summaries, not a summary of differences: medians of 2
    // and 10 us print as 8.
    std::printf("%-28s %10.2f %10.2f\n", "extra per sandboxed plug-in", s.median - l.median, s.p99 - l.p99);
    std::printf("late or failed sandbox blocks: %d\n", late);
    // A single late block makes the exit status 1, so a calling script can notice it.
    return late == 0 ? 0 : 1;
}
