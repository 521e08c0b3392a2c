// The session's audio device commands: the device list, "setDevice" with the
// mix rebuilt at the new rate, and the settings panel ALSA does not have.
#include "SessionHarness.h"

#include "SampleFiles.h"
#include "TestPluginState.h"

namespace vorn::test
{
namespace
{
bool listsRate(const juce::var& current, double rate)
{
    for (const auto& offered : *current["rates"].getArray())
        if (static_cast<double>(offered) == rate)
            return true;
    return false;
}
} // namespace

TEST(SessionDevices, ListsDriversAndTheOpenDevice)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    const auto ready = host->events().front();
    const auto reply = ask(*host, R"({"cmd": "devices"})", 1);
    ASSERT_EQ(reply["ok"], juce::var(true)) << show(reply);
    EXPECT_EQ(memberNames(reply), (std::vector<std::string> { "event", "reply", "ok", "devices" }));

    const auto devices = reply["devices"];
    EXPECT_EQ(memberNames(devices), (std::vector<std::string> { "types", "current" }));
    ASSERT_GE(devices["types"].size(), 1);
    EXPECT_EQ(memberNames(devices["types"][0]), (std::vector<std::string> { "type", "outputs" }));
    EXPECT_EQ(devices["types"][0]["type"].toString(), "ALSA");

    const auto current = devices["current"];
    EXPECT_EQ(memberNames(current), (std::vector<std::string> { "type", "name", "sampleRate", "bufferSize", "outputLatency",
                                                                "rates", "buffers", "controlPanel" }));
    EXPECT_EQ(current["type"].toString(), "ALSA");
    EXPECT_EQ(current["name"], ready["device"]);
    EXPECT_EQ(current["sampleRate"], ready["sampleRate"]);
    EXPECT_EQ(current["bufferSize"], ready["blockSize"]);
    EXPECT_TRUE(listsRate(current, static_cast<double>(ready["sampleRate"])));
    EXPECT_GT(current["buffers"].size(), 0);
    EXPECT_EQ(current["controlPanel"], juce::var(false));
    expectStopped(*host);
}

TEST(SessionDevices, SetDeviceRebuildsTheMixAtTheNewRateAndKeepsPlaying)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    const double firstRate = host->waitForEvent("device")["sampleRate"];
    const double otherRate = firstRate == 44100.0 ? 48000.0 : 44100.0;

    // A hosted plug-in with 37 frames of latency makes the rebuilt latency visible.
    const auto state = folder / "latency.state";
    writeTestPluginState(VORN_TEST_EFFECT_VST3, { { 1, 0.000037f } }, state.string());
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, testEffectSlot("late", R"("statePath": )" + jsonString(state.string())), "slot")["ok"], juce::var(true));
    const auto mixed = ask(*host, toneMix({ 1 }, 96000, R"(["late", {"fx": "reverb", "slot": "room", "params": {"size": 0.5, "mix": 0.2}}])"), "mix");
    EXPECT_EQ(mixed["latency"], juce::var(37)) << show(mixed);
    host->send(R"({"cmd": "play", "from": 0, "seq": 2, "loop": [0, 96000]})");

    // The same driver with nothing else: the device stays open.
    const auto same = ask(*host, R"({"cmd": "setDevice", "type": "ALSA"})", "same");
    ASSERT_EQ(same["ok"], juce::var(true)) << show(same);
    EXPECT_EQ(same["latency"], juce::var(37));
    EXPECT_EQ(static_cast<double>(same["devices"]["current"]["sampleRate"]), firstRate);

    host->skipReceived();
    const auto changed = ask(*host, R"({"cmd": "setDevice", "type": "ALSA", "sampleRate": )" + std::to_string(otherRate) + "}", "rate", 90.0);
    ASSERT_EQ(changed["ok"], juce::var(true)) << show(changed);
    EXPECT_EQ(static_cast<double>(changed["devices"]["current"]["sampleRate"]), otherRate);
    EXPECT_EQ(changed["latency"], juce::var(37));

    const auto device = host->waitForEvent("device");
    ASSERT_FALSE(device.isVoid());
    EXPECT_EQ(static_cast<double>(device["sampleRate"]), otherRate);
    EXPECT_EQ(host->eventsNamed("device").size(), 2u);

    // Still playing the same request at the new rate.
    host->skipReceived();
    const auto pos = host->waitForEvent("pos");
    EXPECT_TRUE(static_cast<bool>(pos["playing"])) << show(pos);
    EXPECT_EQ(static_cast<int>(pos["seq"]), 2);
    EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e) > 0.05; })).isVoid());

    const auto buffer = ask(*host, R"({"cmd": "setDevice", "type": "ALSA", "bufferSize": 1024})", "buffer");
    ASSERT_EQ(buffer["ok"], juce::var(true)) << show(buffer);
    EXPECT_EQ(static_cast<double>(buffer["devices"]["current"]["sampleRate"]), otherRate);
    expectStopped(*host);
}
} // namespace vorn::test
