// Drives a sandboxed test effect through the client's block path under the
// real-time sanitizer: answered blocks with automation and MIDI, blocks with
// a key through the side-chain test effect, then a hang that makes three
// blocks late and switches the sandbox off. The sandbox
// child is this program too, so its audio thread runs under the sanitizer as
// well; a report there ends the child and the missing answers fail the run.
// The test effect's bundle comes in VORN_TEST_EFFECT_VST3. With "--violate"
// it allocates inside a real-time function instead, to show that the
// sanitizer is active.
#include "RealtimeViolation.h"
#include "SandboxChild.h"
#include "main/Run.h"
#include "sandbox/parent/Client.h"

#include <cstdio>
#include <cstdlib>

namespace
{
int fail(const char* what, int block)
{
    std::fprintf(stderr, "%s (block %d)\n", what, block);
    return 1;
}

// The side-chain test effect multiplies its input by the key the block carries.
int runKeyed(const char* plugin)
{
    const auto slotCommand = juce::JSON::parse(juce::String(R"({"pluginPath": )") + juce::JSON::toString(juce::String(plugin)) + "}");
    vorn::sandbox::Client client(vorn::readPluginReference(slotCommand), 48000.0, 512, true);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::AudioBuffer<float> key(2, 512);
    juce::MidiBuffer midi;
    juce::AudioPlayHead::PositionInfo position;
    for (int b = 0; b < 100; ++b)
    {
        for (int k = 0; k < 512; ++k)
        {
            buffer.setSample(0, k, 0.001f * static_cast<float>(k));
            buffer.setSample(1, k, -0.001f * static_cast<float>(k));
            key.setSample(0, k, 0.5f);
            key.setSample(1, k, 0.25f);
        }
        position.setTimeInSamples(static_cast<juce::int64>(b) * 512);
        if (!client.process(buffer, midi, position, 48000.0, std::chrono::steady_clock::time_point::max(),
                            {key.getWritePointer(0), key.getWritePointer(1)}))
            return fail("keyed block not answered", b);
        if (buffer.getSample(0, 100) != 0.5f * (0.001f * 100.0f) || buffer.getSample(1, 100) != 0.25f * (-0.001f * 100.0f))
            return fail("wrong keyed output", b);
    }
    return 0;
}

int run(const char* plugin)
{
    const auto slotCommand = juce::JSON::parse(juce::String(R"({"pluginPath": )") + juce::JSON::toString(juce::String(plugin)) + "}");
    vorn::sandbox::Client client(vorn::readPluginReference(slotCommand), 48000.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 10);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 300);
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying(true);
    position.setBpm(120.0);

    for (int b = 0; b < 400; ++b)
    {
        const float gain = b % 2 == 0 ? 1.0f : 0.5f;
        for (int k = 0; k < 512; ++k)
        {
            buffer.setSample(0, k, 0.001f * static_cast<float>(k));
            buffer.setSample(1, k, -0.001f * static_cast<float>(k));
        }
        position.setTimeInSamples(static_cast<juce::int64>(b) * 512);
        client.automate(0, gain);
        if (!client.process(buffer, midi, position, 48000.0))
            return fail("block not answered", b);
        if (buffer.getSample(0, 100) != gain * (0.001f * 100.0f))
            return fail("wrong output", b);
    }

    // The hang switch: three late blocks, the late path polling the child.
    client.automate(5, 1.0f);
    for (int b = 0; b < 3; ++b)
        if (client.process(buffer, midi, position, 48000.0))
            return fail("a hanging sandbox answered", b);
    if (!client.dead.load())
        return fail("the sandbox was not switched off", 3);
    std::puts("400 blocks answered in time; a hanging sandbox switched off at its third late block");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (vorn::test::startedAsSandbox(argc, argv))
        return vorn::run(argc, argv);
    if (vorn::test::violatedOnRequest(argc, argv))
        return 0;
    const char* plugin = std::getenv("VORN_TEST_EFFECT_VST3");
    const char* sidechain = std::getenv("VORN_TEST_SIDECHAIN_VST3");
    if (plugin == nullptr || sidechain == nullptr)
    {
        std::fprintf(stderr, "VORN_TEST_EFFECT_VST3 and VORN_TEST_SIDECHAIN_VST3 must name the test effects' bundles\n");
        return 2;
    }
    if (const int failed = runKeyed(sidechain))
        return failed;
    return run(plugin);
}
