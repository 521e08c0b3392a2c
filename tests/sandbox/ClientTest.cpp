// A client with a real sandbox child: loading, blocks in place, MIDI and
// transport, parameters on the pipe and with the block, requests.
#include "FailureOf.h"
#include "SlotCommands.h"
#include "TempDir.h"
#include "TestPluginState.h"
#include "sandbox/parent/Client.h"
#include "sandbox/protocol/SharedObjects.h"

#include <gtest/gtest.h>

namespace vorn::sandbox
{
namespace
{
using namespace vorn::test;

TEST(SandboxClient, DeadlineIsEightBlockDurationsAndAtLeast250Ms)
{
    EXPECT_EQ(Client::deadlineMs(512, 48000.0), 250);
    EXPECT_EQ(Client::deadlineMs(16384, 48000.0), 2730);
    EXPECT_EQ(Client::deadlineMs(2048, 44100.0), 371);
    EXPECT_EQ(Client::deadlineMs(16, 0.0), 128000);
}

TEST(SandboxClient, LoadsTheEffectAndProcessesBlocksInPlace)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    EXPECT_EQ(client.name, "Vorn Test Effect");
    EXPECT_FALSE(client.isInstrument);
    ASSERT_TRUE(client.parameters.isArray());
    EXPECT_EQ(client.parameters.size(), 8);
    EXPECT_EQ(client.parameters[4]["name"].toString(), "Crash");
    EXPECT_EQ(client.latencySamples(), 0);
    EXPECT_STREQ(client.doing.load(), "idle");

    const auto input = ramp(512);
    auto buffer = input;
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(0), 48000.0));
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(buffer.getSample(0, k), input.getSample(0, k)) << k;
    EXPECT_STREQ(client.doing.load(), "processing audio");

    // Automation travels with the block that follows it.
    client.automate(0, 0.5f);
    buffer = input;
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(512), 48000.0));
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(buffer.getSample(1, k), 0.5f * input.getSample(1, k)) << k;

    // A value within 1e-6 of the last one queues nothing; the value stays.
    client.automate(0, 0.5f + 0.4e-6f);
    buffer = input;
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(1024), 48000.0));
    EXPECT_EQ(buffer.getSample(0, 9), 0.5f * input.getSample(0, 9));
    EXPECT_FALSE(client.dead.load());
}

TEST(SandboxClient, APrepareReachesThePluginBeforeTheBlocksThatNeedIt)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    const auto input = ramp(1024);

    // (A block longer than the plug-in was prepared for is refused and
    // switches the sandbox off: see the fault tests.) Prepared for the longer
    // block (as at a device restart), the very next block is processed whole.
    client.prepare(44100.0, 1024);
    auto buffer = input;
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(1024), 44100.0));
    for (int k = 0; k < 1024; ++k)
        ASSERT_EQ(buffer.getSample(1, k), input.getSample(1, k)) << k;

    // Released (the device stopped): no block reaches the plug-in until it is prepared again.
    client.release();
    client.prepare(48000.0, 256);
    buffer = ramp(256);
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(0), 48000.0));
    EXPECT_EQ(buffer.getSample(0, 255), ramp(256).getSample(0, 255));
    EXPECT_FALSE(client.dead.load());
}

TEST(SandboxClient, MonoBufferFeedsBothInputsAndReceivesTheLeftOutput)
{
    TempDir dir;
    writeTestPluginState(VORN_TEST_EFFECT_VST3, { { 0, 0.25f } }, dir / "quarter.state");
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3, R"(, "statePath": )" + jsonString((dir / "quarter.state").string())),
                  48000.0, 256);
    juce::AudioBuffer<float> mono(1, 100);
    for (int k = 0; k < 100; ++k)
        mono.setSample(0, k, static_cast<float>(k));
    ASSERT_TRUE(client.process(mono, {}, stoppedAt(0), 48000.0));
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(mono.getSample(0, k), 0.25f * static_cast<float>(k));
}

TEST(SandboxClient, LatencyComesFromTheLoadedStateAndTheChild)
{
    TempDir dir;
    writeTestPluginState(VORN_TEST_EFFECT_VST3, { { 1, 0.000037f } }, dir / "latency.state");
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3, R"(, "statePath": )" + jsonString((dir / "latency.state").string())),
                  48000.0, 512);
    EXPECT_EQ(client.latencySamples(), 37);
    auto buffer = ramp(64);
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(0), 48000.0));
    EXPECT_EQ(buffer.getSample(0, 36), 0.0f);
    EXPECT_EQ(buffer.getSample(0, 37), 0.001f);
    EXPECT_EQ(client.latencySamples(), 37);
}

TEST(SandboxClient, InstrumentReceivesMidiAndTheTransport)
{
    Client client(slotPlugin(VORN_TEST_INSTRUMENT_VST3), 48000.0, 512);
    EXPECT_TRUE(client.isInstrument);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 100);
    // Past the block's end: the child delivers it at the last frame.
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(50)), 600);
    const juce::uint8 sysex[] = { 0xf0, 0x01, 0x02, 0x03, 0xf7 };
    midi.addEvent(sysex, sizeof(sysex), 200); // too long for the block: skipped

    juce::AudioPlayHead::PositionInfo info;
    info.setTimeInSamples(96000);
    info.setTimeInSeconds(2.0);
    info.setBpm(90.0);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 3, 4 });
    info.setPpqPosition(3.0);
    info.setPpqPositionOfLastBarStart(3.0);
    info.setIsPlaying(true);

    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    ASSERT_TRUE(client.process(buffer, midi, info, 48000.0));
    EXPECT_EQ(buffer.getSample(0, 99), 0.0f);
    EXPECT_NEAR(buffer.getSample(0, 100), 100.0f / 127.0f, 1e-6);
    EXPECT_NEAR(buffer.getSample(0, 510), 100.0f / 127.0f, 1e-6);
    EXPECT_NEAR(buffer.getSample(0, 511), 50.0f / 127.0f, 1e-6);
    const float expected[] = { 96000.0f, 3.0f, 90.0f, 3.0f, 4.0f, 1.0f, 3.0f, 2.0f };
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(buffer.getSample(1, k), expected[k]) << "frame " << k;
}

TEST(SandboxClient, ParametersTravelOnThePipeAndRequestsAnswer)
{
    TempDir dir;
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    client.setParameter(0, 0.25f);
    client.setParameter(8, 1.0f); // outside the list: nothing is sent

    const auto reply = client.request("parameters", {}, 10000);
    ASSERT_TRUE(reply.isObject());
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_FLOAT_EQ(static_cast<float>(reply["parameters"][0]["value"]), 0.25f);
    EXPECT_STREQ(client.doing.load(), "idle");

    const auto saved = client.request("saveState", json(R"({"path": )" + jsonString((dir / "s.state").string()) + "}"), 10000);
    EXPECT_TRUE(static_cast<bool>(saved["ok"]));
    EXPECT_TRUE(std::filesystem::exists(dir / "s.state"));

    const auto refused = client.request("saveState", json(R"({"path": "/nonexistent-folder/x.state"})"), 10000);
    ASSERT_TRUE(refused.isObject());
    EXPECT_FALSE(static_cast<bool>(refused["ok"]));
    EXPECT_TRUE(refused["error"].toString().isNotEmpty());

    const auto input = ramp(32);
    auto buffer = input;
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(0), 48000.0));
    EXPECT_EQ(buffer.getSample(0, 3), 0.25f * input.getSample(0, 3));
    EXPECT_FALSE(client.dead.load());
}

TEST(SandboxClient, NamesLeftByAnEarlierProcessAreSkipped)
{
    // An earlier process with this id left the objects the next sandbox
    // would be named after.
    const auto taken = SandboxNames::next();
    const auto number = taken.mapping.fromLastOccurrenceOf("-", false, false).getIntValue();
    const auto nextMapping = taken.mapping.upToLastOccurrenceOf("-", true, false) + juce::String(number + 1);
    Region left(nextMapping, true);
    Signal leftGo(nextMapping + "-go", true);
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    EXPECT_NE(client.mappingName, nextMapping);
    auto buffer = ramp(64);
    EXPECT_TRUE(client.process(buffer, {}, stoppedAt(0), 48000.0));
}

TEST(SandboxClient, AutomationDeliversTheNewestValueOfEachParameter)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    // 1500 distinct gains before a block, more changes than one block
    // carries: the plug-in gets the last one, and keeps it.
    for (int i = 0; i < 1500; ++i)
        client.automate(0, static_cast<float>(i) / 2000.0f);
    const auto input = ramp(64);
    for (int b = 0; b < 2; ++b)
    {
        auto buffer = input;
        ASSERT_TRUE(client.process(buffer, {}, stoppedAt(64 * b), 48000.0));
        EXPECT_EQ(buffer.getSample(0, 10), input.getSample(0, 10) * (1499.0f / 2000.0f)) << "block " << b;
    }
}
} // namespace
} // namespace vorn::sandbox
