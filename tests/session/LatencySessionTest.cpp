// Slots whose latency moves while a mix plays, in this process and in a
// sandbox: one that reports its latency only after its first block, one whose
// latency follows a parameter. The session reads the mix again and tells the
// parent with a "latency" event; the parameter a plug-in sets from its
// processing shows in the parameter report.
#include "SessionHarness.h"

#include "SampleFiles.h"
#include "hosting/PluginReference.h"
#include "hosting/SelectedPlugin.h"

namespace vorn::test
{
namespace
{
std::string latencySlot(const std::string& slot, bool sandbox, int classIndex)
{
    SelectedPlugin selection(readPluginReference(juce::JSON::parse(R"({"pluginPath": )" + jsonString(VORN_TEST_LATENCY_VST3) + "}")));
    const auto identifier = selection.descriptions()[classIndex]->createIdentifierString().toStdString();
    return R"({"cmd": "slot", "slot": ")" + slot + R"(", "sandbox": )" + (sandbox ? "true" : "false")
           + R"(, "pluginPath": )" + jsonString(VORN_TEST_LATENCY_VST3) + R"(, "identifier": )" + jsonString(identifier) + "}";
}

bool isLatencyEvent(const juce::var& event)
{
    return event["event"].toString() == "latency";
}
} // namespace

TEST(SessionLatency, SlotsWhoseLatencyMovesAreCompensatedAgainAndReported)
{
    for (const bool sandbox : { false, true })
    {
        SCOPED_TRACE(sandbox ? "sandboxed" : "in process");
        TempDir folder;
        auto host = startSession(folder);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
        ASSERT_EQ(ask(*host, latencySlot("late", sandbox, 0), "late", 90.0)["ok"], juce::var(true));
        ASSERT_EQ(ask(*host, latencySlot("knob", sandbox, 1), "knob", 90.0)["ok"], juce::var(true));

        // Neither has reported any latency yet.
        const std::string clip = R"({"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 96000, "fadeIn": 0, "fadeOut": 0, "gain": 1}], "gain": 1, "pan": 0, "audible": true)";
        const auto mixed = ask(*host, R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000, "tracks": [)"
                                          + clip + R"(, "id": 1, "chain": ["late"]}, )" + clip + R"(, "id": 2, "chain": ["knob"]}]})", "mix");
        ASSERT_EQ(show(mixed), R"({"event": "reply", "reply": "mix", "ok": true, "missing": 0, "latency": 0})");

        // The first blocks teach the session the late plug-in's latency.
        host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
        const auto late = host->waitFor(isLatencyEvent, 30.0);
        EXPECT_EQ(show(late), R"({"event": "latency", "slot": "late", "slotLatency": 240, "latency": 240})");

        // A parameter sets the other one's latency; the larger one now counts.
        host->send(R"({"cmd": "param", "slot": "knob", "index": 0, "value": 0.5})");
        const auto knob = host->waitFor(isLatencyEvent, 30.0);
        EXPECT_EQ(show(knob), R"({"event": "latency", "slot": "knob", "slotLatency": 500, "latency": 500})");
        EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 1) > 0.3; })).isVoid());

        // What the plug-in set from its processing ("Latency seen") is reported.
        const auto saved = ask(*host, R"({"cmd": "saveState", "slot": "late", "path": )"
                                          + jsonString((folder / "late.state").string()) + "}", "save", 60.0);
        ASSERT_EQ(saved["ok"], juce::var(true)) << show(saved);
        ASSERT_EQ(saved["parameters"].size(), 1);
        EXPECT_NEAR(static_cast<double>(saved["parameters"][0]["value"]), 0.24, 1e-6) << show(saved);

        expectStopped(*host);
        // Each change is followed once: a settled latency reads the mix no more.
        EXPECT_EQ(host->eventsNamed("latency").size(), 2u);
        EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
    }
}
} // namespace vorn::test
