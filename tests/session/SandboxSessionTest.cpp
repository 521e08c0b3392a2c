// Sandboxed slots in a session: a slot runs in a sandbox unless told
// otherwise, takes parameters and saves state through it, and a plug-in that
// crashes or hangs mid-play is switched off and reported once with its
// report while every other track plays on.
#include "SessionHarness.h"

#include "SampleFiles.h"

#include <thread>

namespace vorn::test
{
namespace
{
// Leaves out "sandbox", so the slot runs the session's default way, where testEffectSlot sends
// "sandbox": false for the same module. The slot name is put in as it stands and must need no JSON
// escaping; the path goes through jsonString.
std::string sandboxedEffect(const std::string& slot)
{
    return R"({"cmd": "slot", "slot": ")" + slot + R"(", "pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) + "}";
}

} // namespace

TEST(SessionSandbox, ASandboxedSlotPlaysTakesParametersAndSavesItsState)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // The sine has the default amplitude of 0.5, and 96000 frames at 48 kHz make a loop of 2 s.
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    const auto loaded = ask(*host, sandboxedEffect("box"), "slot", 90.0);
    ASSERT_EQ(show(loaded), R"({"event": "reply", "reply": "slot", "ok": true})");
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"(["box"])"), "mix")["missing"], juce::var(0));
    host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    // Clip and track gains are 1, so the 0.5 sine should read about 0.5 after the slot, and 0.4
    // leaves room for blocks that miss the top of the wave. The test stops here if nothing sounds,
    // because the parameter check below needs this starting level.
    ASSERT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid());

    // Half of the 0.5 peak is 0.25, the level waited for below.
    host->send(R"({"cmd": "param", "slot": "box", "index": 0, "value": 0.5})");
    // The state saved below lists 8 parameters, so index 5000 lies far outside. The command
    // carries no "reply"; the level and the save that follow show that the slot still works after
    // it.
    host->send(R"({"cmd": "param", "slot": "box", "index": 5000, "value": 1})");
    EXPECT_FALSE(levelsNear(*host, 0, 0.25).isVoid());

    const auto stateFile = folder / "box.state";
    const auto saved = ask(*host, R"({"cmd": "saveState", "slot": "box", "path": )" + jsonString(stateFile.string()) + "}", "save");
    ASSERT_EQ(saved["ok"], juce::var(true)) << show(saved);
    // Must hold before the next line reads element 0.
    ASSERT_EQ(saved["parameters"].size(), 8);
    EXPECT_NEAR(static_cast<double>(saved["parameters"][0]["value"]), 0.5, 1e-6);
    EXPECT_FALSE(readText(stateFile).empty());
    // The parent folders of this path do not exist, so opening the output fails. The path after it
    // does exist but is a folder, which gets a different message.
    const auto refused = ask(*host, R"({"cmd": "saveState", "slot": "box", "path": )" +
                                        jsonString((folder / "no" / "such" / "folder").string()) + "}", "refused");
    EXPECT_EQ(show(refused), R"({"event": "reply", "reply": "refused", "ok": false, "error": "Cannot open state output"})");
    const auto notAFile = ask(*host, R"({"cmd": "saveState", "slot": "box", "path": )" + jsonString(folder.path().string()) + "}", "folder");
    EXPECT_EQ(notAFile["error"].toString(), "path must be a regular file") << show(notAFile);

    // A sandbox that cannot load its plug-in answers the loading error.
    const auto missing = ask(*host, R"({"cmd": "slot", "slot": "bad", "sandbox": true, "pluginPath": )" +
                                        jsonString((folder / "none.vst3").string()) + "}", "bad", 90.0);
    EXPECT_EQ(missing["error"].toString(), "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle") << show(missing);

    const auto run = expectStopped(*host);
    // Refused saves and a slot that never loaded are answered as errors and must not count as
    // plug-in failures.
    EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
}

TEST(SessionSandbox, ASlowStateSaveHoldsNeitherTheSessionNorTheAudioBack)
{
    TempDir folder;
    auto options = liveOptions();
    // Has to be added before startSession, since the session gets its environment when it is
    // started. Starting from liveOptions keeps the audio routing and the display.
    options.environment.emplace_back("VORN_UNRULY_STATE_SLEEP", "4");
    auto host = startSession(folder, options);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, R"({"cmd": "slot", "slot": "slow", "pluginPath": )" + jsonString(VORN_TEST_UNRULY_VST3) + "}", "slot", 90.0)["ok"],
              juce::var(true));
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"(["slow"])"), "mix")["missing"], juce::var(0));
    host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    ASSERT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid());

    // Sent with its own tag instead of through ask, which would wait for the save and leave
    // nothing pending while "devices" is asked.
    host->send(R"({"cmd": "saveState", "slot": "slow", "reply": "save", "path": )" + jsonString((folder / "slow.state").string()) + "}");
    // Answered while the plug-in still takes its state.
    EXPECT_EQ(ask(*host, R"({"cmd": "devices"})", "devices")["ok"], juce::var(true));
    const auto saved = answerTo(*host, "save", 60.0);
    EXPECT_EQ(saved["ok"], juce::var(true)) << show(saved);
    EXPECT_TRUE(std::filesystem::exists(folder / "slow.state"));
    // The events are walked in the order they came. A session that waited for the plug-in's state
    // would have answered "save" first, as that command was sent first.
    std::vector<std::string> order;
    for (const auto& event : host->events())
        if (event["reply"] == juce::var("save") || event["reply"] == juce::var("devices"))
            order.push_back(event["reply"].toString().toStdString());
    EXPECT_EQ(order, (std::vector<std::string> { "devices", "save" }));
    // The blocks went on meanwhile: the slot was never late enough to be switched off.
    EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid());
    expectStopped(*host);
    EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
}

TEST(SessionSandbox, AnswersASandboxOwesArriveBeforeTheSessionEndsOnTheEndOfInput)
{
    // The parent sends a slow state save and ends its input at once: the
    // state is still written and answered, before the result line.
    TempDir folder;
    auto options = liveOptions();
    options.environment.emplace_back("VORN_UNRULY_STATE_SLEEP", "2");
    auto host = startSession(folder, options);
    ASSERT_NE(host, nullptr);
    // The slot's answer is awaited, so that the save below finds it loaded and is the one piece of
    // work still open when the input ends.
    ASSERT_EQ(ask(*host, R"({"cmd": "slot", "slot": "slow", "pluginPath": )" + jsonString(VORN_TEST_UNRULY_VST3) + "}", "slot", 90.0)["ok"],
              juce::var(true));
    host->send(R"({"cmd": "saveState", "slot": "slow", "reply": "save", "path": )" + jsonString((folder / "slow.state").string()) + "}");
    // Closes standard input by default, directly after the save line went out. The result is
    // therefore written while the save may still be under way, unless the session waits for it.
    const auto run = expectStopped(*host);
    EXPECT_EQ(run.result()["ok"], juce::var(true)) << run.out;
    const auto saved = host->eventsNamed("reply");
    // Guards back() below, which must not be called on an empty list.
    ASSERT_FALSE(saved.empty());
    // Compares only the start, because the answer to a save goes on with members such as
    // "parameters". With position 0, rfind can match at the very beginning only and then returns
    // 0.
    EXPECT_EQ(show(saved.back()).rfind(R"({"event": "reply", "reply": "save", "ok": true)", 0), 0u) << run.out;
    EXPECT_TRUE(std::filesystem::exists(folder / "slow.state"));
}

TEST(SessionSandbox, ACrashAndAHangAreReportedOnceEachWhileTheOtherTracksPlayOn)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    // The same module is loaded twice under two slot names, so one can crash and the other hang in
    // the same session.
    ASSERT_EQ(ask(*host, sandboxedEffect("crashy"), "crashy", 90.0)["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, sandboxedEffect("hangy"), "hangy", 90.0)["ok"], juce::var(true));
    // Written out by hand because toneMix gives each track the same chain. Track 0 runs "crashy",
    // track 1 runs "hangy" and track 2 has no chain, which makes it the control that no plug-in
    // can disturb.
    ASSERT_EQ(ask(*host, R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
        "tracks": [
          {"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 96000, "fadeIn": 0, "fadeOut": 0, "gain": 1}], "gain": 1, "pan": 0, "audible": true, "chain": ["crashy"]},
          {"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 96000, "fadeIn": 0, "fadeOut": 0, "gain": 1}], "gain": 1, "pan": 0, "audible": true, "chain": ["hangy"]},
          {"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 96000, "fadeIn": 0, "fadeOut": 0, "gain": 1}], "gain": 1, "pan": 0, "audible": true}]})", "mix")["missing"],
              juce::var(0));
    host->send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 96000]})");
    ASSERT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4 && trackPeak(e, 1) > 0.4; })).isVoid());

    // The test effect's "Crash" parameter makes its processing fault.
    host->send(R"({"cmd": "param", "slot": "crashy", "index": 4, "value": 1})");
    const auto crashed = host->waitForEvent("pluginFailed", 20.0);
    ASSERT_FALSE(crashed.isVoid());
    EXPECT_EQ(crashed["slot"].toString(), "crashy");
    EXPECT_EQ(crashed["report"]["name"].toString(), "Vorn Test Effect") << show(crashed);
    // Signal 11 is SIGSEGV on Linux. Only the start is compared, so the text may go on after the
    // number.
    EXPECT_TRUE(crashed["report"]["exit"].toString().startsWith("killed by signal 11")) << show(crashed);
    EXPECT_TRUE(crashed["report"]["output"].isArray());

    // The failed slot passes its track's audio on; the others never stopped.
    EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) {
        return trackPeak(e, 0) > 0.4 && trackPeak(e, 1) > 0.4 && trackPeak(e, 2) > 0.4;
    })).isVoid());
    // Saving a slot that has failed is no error: the answer is ok with "skipped" and no file is
    // written. A parent that saves slot after slot can tell this from a real save by that member.
    const auto skipped = ask(*host, R"({"cmd": "saveState", "slot": "crashy", "path": )" + jsonString((folder / "crashy.state").string()) + "}", "skip");
    EXPECT_EQ(show(skipped), R"({"event": "reply", "reply": "skip", "ok": true, "skipped": true})");
    EXPECT_FALSE(std::filesystem::exists(folder / "crashy.state"));

    // "Hang" keeps the child busy: three late blocks switch it off, and the
    // session answers while it waits.
    host->send(R"({"cmd": "param", "slot": "hangy", "index": 5, "value": 1})");
    EXPECT_EQ(ask(*host, R"({"cmd": "devices"})", "answering")["ok"], juce::var(true));
    // The match names the slot as well as the event, because "crashy" has already caused an event
    // of the same name.
    const auto hung = host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pluginFailed") && e["slot"] == juce::var("hangy"); }, 30.0);
    ASSERT_FALSE(hung.isVoid());
    EXPECT_EQ(hung["report"]["exit"].toString(), "stopped answering (3 audio blocks late), switched off") << show(hung);
    // Track 1 is heard again only if the switched-off slot passes its audio on; track 2 has no
    // slot at all.
    EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 1) > 0.4 && trackPeak(e, 2) > 0.4; })).isVoid());

    expectStopped(*host);
    // One event per failure, each with its report.
    std::vector<std::string> failures;
    // Read after the session has ended, so a second report for either slot would show up as an
    // additional entry.
    for (const auto& event : host->eventsNamed("pluginFailed"))
        failures.push_back(event["slot"].toString().toStdString() + (event["report"].isVoid() ? " null" : " report"));
    // The order is fixed because the crash was waited for before "Hang" was set.
    EXPECT_EQ(failures, (std::vector<std::string> { "crashy report", "hangy report" }));
}
} // namespace vorn::test
