// The session's audio device commands: the device list, "setDevice" with the
// mix rebuilt at the new rate, and the settings panel ALSA does not have.
#include "SessionHarness.h"

#include "SampleFiles.h"
#include "TestPluginState.h"
#include "app/JsonWriter.h"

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

// Each row asks for a change in turn; the device takes what it offers, the
// reply names what it did not take, and the mix, rebuilt at every new rate,
// keeps playing.
TEST(SessionDevices, SetDeviceTakesWhatTheDeviceOffersNamesTheRestAndKeepsPlaying)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    const auto firstDevice = host->waitForEvent("device");
    const double firstRate = firstDevice["sampleRate"];
    const int firstSize = firstDevice["blockSize"];
    const double otherRate = firstRate == 44100.0 ? 48000.0 : 44100.0;

    // A hosted plug-in with 37 frames of latency makes the rebuilt latency visible.
    const auto state = folder / "latency.state";
    writeTestPluginState(VORN_TEST_EFFECT_VST3, { { 1, 0.000037f } }, state.string());
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, testEffectSlot("late", R"("statePath": )" + jsonString(state.string())), "slot")["ok"], juce::var(true));
    // A sandboxed one must be prepared for every new buffer size before its first block of that size.
    ASSERT_EQ(ask(*host, R"({"cmd": "slot", "slot": "boxed", "sandbox": true, "pluginPath": )" +
                             jsonString(VORN_TEST_EFFECT_VST3) + "}", "boxed", 90.0)["ok"],
              juce::var(true));
    const auto mixed = ask(*host, toneMix({ 1 }, 96000, R"(["late", "boxed", {"fx": "reverb", "slot": "room", "params": {"size": 0.5, "mix": 0.2}}])"), "mix");
    EXPECT_EQ(mixed["latency"], juce::var(37)) << show(mixed);
    host->send(R"({"cmd": "play", "from": 0, "seq": 2, "loop": [0, 96000]})");

    const auto rate = [](double value) { return jsonNumber(value); };
    struct Row
    {
        std::string members;     // added to {"cmd": "setDevice", "type": "ALSA"}
        std::string name;        // the device then open
        double sampleRate;       // and its rate and buffer size
        int bufferSize;
        std::string unavailable; // the reply's "unavailable", "" for none
    };
    const std::vector<Row> rows {
        // The same driver with nothing else: the device stays open.
        { "", "default", firstRate, firstSize, "" },
        { R"("sampleRate": )" + rate(otherRate), "default", otherRate, firstSize, "" },
        { R"("bufferSize": 1024)", "default", otherRate, 1024, "" },
        // What the device does not offer leaves that setting as it was.
        { R"("sampleRate": 47000)", "default", otherRate, 1024, R"({"sampleRate": 47000.0})" },
        { R"("sampleRate": 47000.5, "bufferSize": 1000)", "default", otherRate, 1024,
          R"({"sampleRate": 47000.5, "bufferSize": 1000})" },
        { R"("sampleRate": )" + rate(firstRate) + R"(, "bufferSize": 1000)", "default", firstRate, 1024,
          R"({"bufferSize": 1000})" },
        // The fixture's raw JACK device "j" runs only at its server's 48 kHz.
        { R"("name": "j", "sampleRate": 44100)", "j", 48000.0, 1024, R"({"sampleRate": 44100.0})" },
    };
    std::size_t rateChanges = 0;
    double lastRate = firstRate;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.members);
        host->skipReceived();
        const auto command = R"({"cmd": "setDevice", "type": "ALSA")" + (row.members.empty() ? "" : ", " + row.members) + "}";
        const auto reply = ask(*host, command, "set", 90.0);
        ASSERT_EQ(reply["ok"], juce::var(true)) << show(reply);
        auto names = std::vector<std::string> { "event", "reply", "ok", "devices", "latency" };
        if (!row.unavailable.empty())
            names.push_back("unavailable");
        EXPECT_EQ(memberNames(reply), names);
        EXPECT_EQ(reply["latency"], juce::var(37));
        const auto current = reply["devices"]["current"];
        EXPECT_EQ(current["name"].toString(), juce::String(row.name));
        EXPECT_EQ(static_cast<double>(current["sampleRate"]), row.sampleRate);
        EXPECT_EQ(static_cast<int>(current["bufferSize"]), row.bufferSize);
        if (!row.unavailable.empty())
            EXPECT_EQ(show(reply["unavailable"]), row.unavailable);

        if (row.sampleRate == lastRate)
            continue;
        ++rateChanges;
        lastRate = row.sampleRate;
        const auto device = host->waitForEvent("device");
        ASSERT_FALSE(device.isVoid());
        EXPECT_EQ(static_cast<double>(device["sampleRate"]), row.sampleRate);
        // Still playing the same request at the new rate.
        const auto pos = host->waitForEvent("pos");
        EXPECT_TRUE(static_cast<bool>(pos["playing"])) << show(pos);
        EXPECT_EQ(static_cast<int>(pos["seq"]), 2);
        EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e) > 0.05; })).isVoid());
    }
    // One "device" event at the start and one per new rate.
    EXPECT_EQ(host->eventsNamed("device").size(), 1 + rateChanges);
    EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
    const auto run = expectStopped(*host);
    // The test effect says so when it gets a block longer than it was prepared for.
    EXPECT_EQ(run.err.find("Vorn Test Effect: a block of"), std::string::npos) << run.err.substr(0, 2000);
}
} // namespace vorn::test
