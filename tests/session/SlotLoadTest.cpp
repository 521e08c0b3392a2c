// Loading and replacing slots while a session plays: a replaced plug-in is
// heard at once, and a sandboxed load, however long it takes, never holds
// the session's events or its other commands back.
#include "SessionHarness.h"

#include "SampleFiles.h"

namespace vorn::test
{
namespace
{
// The test effect at `gain` (its parameter 0), in a sandbox or in this process.
std::string gainSlot(bool sandboxed, double gain)
{
    // std::to_string writes 0.5 as 0.500000, which still parses as a JSON number. The slot is
    // called "g", the same name the mixes list.
    return R"({"cmd": "slot", "slot": "g", "sandbox": )" + std::string(sandboxed ? "true" : "false") +
           R"(, "pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) + R"(, "parameters": [{"index": 0, "value": )" +
           std::to_string(gain) + "}]}";
}
} // namespace

TEST(SessionSlots, ASlotReplacedWhilePlayingIsHeardAtOnce)
{
    // Each way of loading gets its own folder and host process, so the second pass cannot pass on
    // a slot or a level left from the first.
    for (const bool sandboxed : { false, true })
    {
        SCOPED_TRACE(sandboxed ? "sandboxed" : "in process");
        TempDir folder;
        auto host = startSession(folder);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
        ASSERT_EQ(ask(*host, gainSlot(sandboxed, 0.5), "first", 90.0)["ok"], juce::var(true));
        // The slot was loaded before the mix that names it, so the mix reports nothing missing.
        ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"(["g"])"), "mix")["missing"], juce::var(0));
        host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
        // The bare tone measures 0.5, as the next test shows. Gain 0.5 therefore reads 0.25, gain
        // 1 reads 0.5 and the later "param" of 0.25 reads 0.125. Each step has a level of its own,
        // so an instance that was not replaced cannot pass for the new one.
        ASSERT_FALSE(levelsNear(*host, 0, 0.25).isVoid());

        // The new instance (gain 1) is what plays, with no new "mix".
        ASSERT_EQ(ask(*host, gainSlot(sandboxed, 1.0), "second", 90.0)["ok"], juce::var(true));
        EXPECT_FALSE(levelsNear(*host, 0, 0.5).isVoid());
        // And "param" reaches the instance that plays.
        host->send(R"({"cmd": "param", "slot": "g", "index": 0, "value": 0.25})");
        EXPECT_FALSE(levelsNear(*host, 0, 0.125).isVoid());
        expectStopped(*host);
        // eventsNamed looks through everything received since the start, including events that
        // earlier waits have passed over.
        EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
    }
}

TEST(SessionSlots, ASlotLoadedAfterTheMixThatNamedItIsHeard)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    // Nothing has loaded "g" yet, so the mix is accepted but counts one missing slot.
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"(["g"])"), "mix")["missing"], juce::var(1));
    host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    // The track plays without the effect at 0.5 first. Only then does a drop to 0.25 prove that
    // the late slot joined the mix already playing.
    ASSERT_FALSE(levelsNear(*host, 0, 0.5).isVoid());
    ASSERT_EQ(ask(*host, gainSlot(true, 0.5), "late", 90.0)["ok"], juce::var(true));
    EXPECT_FALSE(levelsNear(*host, 0, 0.25).isVoid());
    expectStopped(*host);
}

TEST(SessionSlots, AHangingSandboxedLoadLeavesEventsAndCommandsFlowing)
{
    TempDir folder;
    auto options = liveOptions();
    options.environment.emplace_back("VORN_UNRULY_LOAD_HANG", "1");
    auto host = startSession(folder, options);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000), "mix")["ok"], juce::var(true));
    host->send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 96000]})");
    // A position with seq 1 shows the transport is running before the load starts.
    ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && e["seq"] == juce::var(1); }).isVoid());

    // This goes out with send because the reply comes only once the load has ended. answerTo picks
    // it up below by its reply name.
    host->send(R"({"cmd": "slot", "slot": "hang", "timeoutSeconds": 20, "reply": "hang", "pluginPath": )" +
               jsonString(VORN_TEST_UNRULY_VST3) + "}");
    // While it loads: other commands are answered, commands for it refused
    // plainly, and the transport goes on.
    EXPECT_EQ(ask(*host, R"({"cmd": "devices"})", "devices")["ok"], juce::var(true));
    // The last entry names a plug-in "none.vst3" and asks for no sandbox. It must still get the
    // loading error, so the busy slot is checked before anything is loaded.
    const std::pair<const char*, const char*> refused[] = {
        { "param", R"({"cmd": "param", "slot": "hang", "index": 0, "value": 1})" },
        { "editor", R"({"cmd": "editor", "slot": "hang"})" },
        { "closeEditor", R"({"cmd": "closeEditor", "slot": "hang"})" },
        { "saveState", R"({"cmd": "saveState", "slot": "hang", "path": "x.state"})" },
        { "slot", R"({"cmd": "slot", "slot": "hang", "sandbox": false, "pluginPath": "none.vst3"})" },
    };
    for (const auto& [name, command] : refused)
        EXPECT_EQ(ask(*host, command, name)["error"].toString(), "Slot is still loading") << name;
    // The new seq tells positions of this second play from those of the first that are still
    // arriving.
    host->send(R"({"cmd": "play", "from": 48000, "seq": 2, "loop": [0, 96000]})");
    EXPECT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && e["seq"] == juce::var(2); }).isVoid());
    // The count covers the whole session, whatever waitFor has consumed, so it grows only if
    // positions kept arriving while the test waited for the "load" event.
    const auto before = host->eventsNamed("pos").size();
    EXPECT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("load"); }).isVoid());
    EXPECT_GT(host->eventsNamed("pos").size(), before);

    // The 90 seconds leave ample room beyond the slot's own 20 second timeout on a loaded machine.
    const auto answer = answerTo(*host, "hang", 90.0);
    EXPECT_EQ(show(answer),
              R"({"event": "reply", "reply": "hang", "ok": false, "error": "The plugin did not finish loading within 20 seconds"})");
    // The same command was refused as still loading before. A failed load must leave no slot
    // behind under that name.
    EXPECT_EQ(ask(*host, R"({"cmd": "param", "slot": "hang", "index": 0, "value": 1})", "after")["error"].toString(),
              "Unknown slot");
    expectStopped(*host);
}
} // namespace vorn::test
