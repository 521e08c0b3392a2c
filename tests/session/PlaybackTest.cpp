// Playing mixes in a session: transport with "seq", loops, the end of a mix,
// output gain, scope, built-in effect and plug-in parameters, automation,
// state files, and mix updates while playing.
#include "SessionHarness.h"

#include "SampleFiles.h"

#include <thread>

namespace vorn::test
{
namespace
{
// The seq is captured by value, so the returned matcher stays valid after this call. Tests use it
// to tell the answer to their own transport command from positions still arriving for an earlier
// one.
LiveJob::Match posWithSeq(int seq)
{
    return [seq](const juce::var& event) { return event["event"] == juce::var("pos") && static_cast<int>(event["seq"]) == seq; };
}

void sleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Every test gets its own session and folder, with asset 1 already loaded: a 440 Hz tone of 96000
// frames, which is 2 s at 48 kHz.
class SessionPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = startSession(folder);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use host
        // without checking it.
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    }

    // A refused mix is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value. The test therefore goes on after a refusal.
    juce::var mix(const std::string& document)
    {
        const auto reply = ask(*host, document, "mix");
        EXPECT_EQ(reply["ok"], juce::var(true)) << show(reply);
        return reply;
    }

    // The folder is declared before the session, so it is destroyed after it and the session's
    // files outlive the session.
    TempDir folder;
    std::unique_ptr<LiveJob> host;
};
} // namespace

TEST_F(SessionPlayback, PlaysLoopsAndStopsWithTheRequestedSeq)
{
    const auto reply = mix(toneMix({ 1 }, 96000));
    EXPECT_EQ(show(reply), R"({"event": "reply", "reply": "mix", "ok": true, "missing": 0, "latency": 0})");

    host->send(R"({"cmd": "play", "from": 0, "seq": 7})");
    const auto started = host->waitFor(posWithSeq(7));
    ASSERT_FALSE(started.isVoid());
    EXPECT_TRUE(static_cast<bool>(started["playing"]));
    // The first levels may come before the tone is heard, so the wait is for a peak above 0.4 and
    // the exact value of 0.5 is checked on that event.
    const auto heard = host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e) > 0.4; }));
    ASSERT_FALSE(heard.isVoid()) << "no levels of the tone";
    EXPECT_NEAR(trackPeak(heard), 0.5, 0.01);
    EXPECT_NEAR(masterPeak(heard), 0.5, 0.01);
    // The chain is empty, so there is no effect to report, and a spectrum is sent only after a
    // "scope" command has asked for one.
    EXPECT_EQ(heard["fx"].size(), 0);
    EXPECT_FALSE(heard.hasProperty("spectrum"));

    // A loop from 24000 to 36000: positions stay inside and wrap around.
    host->send(R"({"cmd": "play", "from": 30000, "seq": 8, "loop": [24000, 36000]})");
    // Taking the mark only after seq 8 has shown up leaves the positions of the first play out of
    // the events checked below.
    ASSERT_FALSE(host->waitFor(posWithSeq(8)).isVoid());
    const auto mark = host->received();
    sleepMs(2000);
    double previous = -1.0;
    int wraps = 0;
    int positions = 0;
    for (const auto& event : host->eventsSince(mark))
    {
        if (event["event"] != juce::var("pos"))
            continue;
        ++positions;
        const double sample = event["sample"];
        EXPECT_EQ(static_cast<int>(event["seq"]), 8);
        EXPECT_TRUE(static_cast<bool>(event["playing"]));
        EXPECT_FALSE(static_cast<bool>(event["ended"]));
        EXPECT_GE(sample, 24000.0);
        // A reported position may run up to 16384 frames past the loop's end. Nothing may lie
        // below its start, since play begins at 30000 and wraps back to 24000.
        EXPECT_LT(sample, 36000.0 + 16384.0);
        // A position lower than the one before means the loop wrapped in between. Starting from
        // -1, the first event can never count as a wrap.
        if (sample < previous)
            ++wraps;
        previous = sample;
    }
    // Without a minimum count the checks in the loop above would also pass if no position had
    // arrived at all.
    EXPECT_GE(positions, 5);
    EXPECT_GE(wraps, 1) << "12000 frames at 48 kHz loop eight times in 2 s";

    host->send(R"({"cmd": "stop", "seq": 9})");
    const auto stopped = host->waitFor(posWithSeq(9));
    ASSERT_FALSE(stopped.isVoid());
    EXPECT_FALSE(static_cast<bool>(stopped["playing"]));

    // Levels go on for 1.5 s after the stop, then end; an unchanged position
    // while stopped sends no "pos".
    sleepMs(2500);
    // The mark is taken 2.5 s after the stop was seen, well past the 1.5 s of trailing levels, so
    // the next second has to be silent.
    const auto quiet = host->received();
    sleepMs(1000);
    for (const auto& event : host->eventsSince(quiet))
    {
        EXPECT_NE(event["event"], juce::var("levels"));
        EXPECT_NE(event["event"], juce::var("pos"));
    }
    // Levels did arrive earlier in the session, so the silence just checked comes from the stop.
    EXPECT_FALSE(host->eventsNamed("levels").empty());

    // "stop" without "seq" applies transport id 0.
    host->send(R"({"cmd": "play", "from": 0, "seq": 10})");
    ASSERT_FALSE(host->waitFor(posWithSeq(10)).isVoid());
    host->send(R"({"cmd": "stop"})");
    const auto zero = host->waitFor(posWithSeq(0));
    ASSERT_FALSE(zero.isVoid());
    EXPECT_FALSE(static_cast<bool>(zero["playing"]));
    expectStopped(*host);
}

TEST_F(SessionPlayback, ReachesTheEndOfAShortMixAndReportsIt)
{
    // The mix is 12000 frames long although the asset has 96000, and the play command gives no
    // loop, so the transport runs off the end.
    mix(toneMix({ 1 }, 12000));
    host->send(R"({"cmd": "play", "from": 0, "seq": 3, "rate": 2})");
    const auto ended = host->waitFor([](const juce::var& event) {
        return event["event"] == juce::var("pos") && static_cast<bool>(event["ended"]);
    });
    ASSERT_FALSE(ended.isVoid());
    EXPECT_FALSE(static_cast<bool>(ended["playing"]));
    // The end may be reported from a position past the last frame, so only the lower bound is
    // checked.
    EXPECT_GE(static_cast<double>(ended["sample"]), 12000.0);
    EXPECT_EQ(static_cast<int>(ended["seq"]), 3);

    // A new request clears the end.
    host->send(R"({"cmd": "play", "from": 0, "seq": 4})");
    const auto again = host->waitFor(posWithSeq(4));
    EXPECT_FALSE(static_cast<bool>(again["ended"]));
    expectStopped(*host);
}

TEST_F(SessionPlayback, VolumeScopeAndBuiltInEffectParametersChangeWhatPlays)
{
    mix(toneMix({ 1 }, 96000, R"([{"fx": "utility", "slot": "level", "params": {"width": 1, "gain": 0}}])"));
    host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    const auto full = host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e) > 0.4; }));
    ASSERT_FALSE(full.isVoid());
    EXPECT_EQ(full["fx"].size(), 1) << show(full);

    // -20 dB on the running effect: the track drops to a tenth.
    host->send(R"({"cmd": "fxParams", "slot": "level", "params": {"width": 1, "gain": -20}})");
    // The gain of -20 dB is a factor of 0.1, so the peak goes from 0.5 to 0.05.
    EXPECT_FALSE(levelsNear(*host, 0, 0.05).isVoid());

    // Output gain scales only the master; 4 is the largest value accepted.
    host->send(R"({"cmd": "volume", "value": 4})");
    // The master should reach 0.05 x 4 = 0.2 while the track stays at 0.05, which shows that the
    // volume acts after the track's level is measured.
    const auto loud = host->waitFor(levelsWhere([](const juce::var& e) { return std::abs(masterPeak(e) - 0.2) < 0.02; }));
    ASSERT_FALSE(loud.isVoid());
    EXPECT_NEAR(trackPeak(loud), 0.05, 0.005) << show(loud);

    host->send(R"({"cmd": "scope", "source": -1})");
    const auto spectrum = host->waitFor(levelsWhere([](const juce::var& e) { return e.hasProperty("spectrum"); }));
    ASSERT_FALSE(spectrum.isVoid());
    EXPECT_TRUE(spectrum["spectrum"].isArray());
    EXPECT_GT(spectrum["spectrum"].size(), 0);
    host->send(R"({"cmd": "scope", "source": -2})");
    host->send(R"({"cmd": "panic"})");
    // "scope" and "panic" send no answer, so a tagged "devices" request serves as a barrier. Once
    // its reply is in, the levels received so far are skipped, because some may still carry a
    // spectrum from before the scope was switched off.
    ASSERT_FALSE(ask(*host, R"({"cmd": "devices"})", "after scope").isVoid());
    host->skipReceived();
    const auto plain = host->waitForEvent("levels");
    EXPECT_FALSE(plain.hasProperty("spectrum")) << show(plain);

    // A later mix read restores the document's values on the same instance.
    mix(toneMix({ 1 }, 96000, R"([{"fx": "utility", "slot": "level", "params": {"width": 1, "gain": 0}}])"));
    EXPECT_FALSE(levelsNear(*host, 0, 0.5).isVoid());

    // A refused command would send a reply that none of the waits above looks for, so the complete
    // output is searched once the session has ended.
    const auto run = expectStopped(*host);
    // None of these commands answers on success, and none failed.
    for (const auto& line : run.linesWithPrefix("@@vorn "))
        EXPECT_EQ(line.find("\"ok\": false"), std::string::npos) << line;
}

TEST_F(SessionPlayback, AMasterLimitersReductionIsReportedBesideTheTracksEffects)
{
    // 12 dB into a -6 dB ceiling on the master; a track effect that never reduces.
    mix(toneMix({ 1 }, 96000, R"([{"fx": "utility", "slot": "flat", "params": {"width": 1}}])",
                R"("master": {"chain": [{"fx": "limiter", "slot": "ml", "params": {"gain": 12, "ceiling": -6}}]})"));
    host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    const auto limited = host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e) > 0.4; }));
    ASSERT_FALSE(limited.isVoid());
    // The list is compared in order and in full, so a member added to or moved within the "levels"
    // event fails here.
    EXPECT_EQ(memberNames(limited), (std::vector<std::string> { "event", "tracks", "fx", "master", "masterFx" }));
    ASSERT_EQ(limited["fx"].size(), 1);
    // An effect that reduces nothing still has its entry, with the value 0.
    EXPECT_EQ(static_cast<double>(limited["fx"][0]), 0.0);
    ASSERT_EQ(limited["masterFx"].size(), 1) << show(limited);
    // The tone peaks at -6 dB: 12 dB up, then down to -6 dB.
    const auto steady = host->waitFor(levelsWhere([](const juce::var& e) { return static_cast<double>(e["masterFx"][0]) > 11.0; }));
    ASSERT_FALSE(steady.isVoid()) << show(limited);
    // A peak of 0.5 is about -6 dB; 12 dB of gain lifts it to about +6 dB, and the ceiling at -6
    // dB takes off about 12 dB, hence the range from 11 to 13.
    EXPECT_LT(static_cast<double>(steady["masterFx"][0]), 13.0);
    // The ceiling of -6 dB is a peak of about 0.501, which leaves only a small margin below 0.502.
    EXPECT_LE(masterPeak(steady), 0.502);
}

TEST_F(SessionPlayback, PluginParametersAutomationAndStateFiles)
{
    EXPECT_EQ(show(ask(*host, testEffectSlot("fx"), "slot")), R"({"event": "reply", "reply": "slot", "ok": true})");
    mix(toneMix({ 1 }, 96000, R"(["fx"])"));
    host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    // The full level has to be seen first, so that the drop to 0.25 below can be put down to the
    // parameter.
    ASSERT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e) > 0.4; })).isVoid());

    // "param": the test effect's gain (index 0) at 0.5 halves the track.
    host->send(R"({"cmd": "param", "slot": "fx", "index": 0, "value": 0.5})");
    EXPECT_FALSE(levelsNear(*host, 0, 0.25).isVoid());

    const auto stateFile = folder / "fx.state";
    const auto saved = ask(*host, R"({"cmd": "saveState", "slot": "fx", "path": )" + jsonString(stateFile.string()) + "}", "save");
    ASSERT_EQ(saved["ok"], juce::var(true)) << show(saved);
    ASSERT_EQ(saved["parameters"].size(), 8);
    EXPECT_EQ(show(saved["parameters"][0]["index"]), "0");
    EXPECT_EQ(saved["parameters"][0]["name"].toString(), "Gain");
    EXPECT_NEAR(static_cast<double>(saved["parameters"][0]["value"]), 0.5, 1e-6);
    // The reply carries the parameters, but a later slot loads from the file, so the file itself
    // must have been written.
    EXPECT_FALSE(readText(stateFile).empty());

    // Automation of the hosted gain (one value: 0.25) wins over the last "param".
    mix(toneMix({ 1 }, 96000, R"([{"vst": "fx", "automation": [{"index": 0, "values": [0.25]}]}])"));
    // The automated gain gives 0.5 x 0.25 = 0.125; the earlier "param" value of 0.5 would have
    // given 0.25.
    EXPECT_FALSE(levelsNear(*host, 0, 0.125).isVoid());
    // This save writes over fx.state, so the file now holds the gain of 0.25. The slot "copy"
    // below depends on that: with the first save it would play at 0.25 instead of 0.125.
    const auto automated = ask(*host, R"({"cmd": "saveState", "slot": "fx", "path": )" + jsonString(stateFile.string()) + "}", "again");
    EXPECT_NEAR(static_cast<double>(automated["parameters"][0]["value"]), 0.25, 1e-6) << show(automated);

    // A slot loaded from that state file starts at the saved gain.
    ASSERT_EQ(ask(*host, testEffectSlot("copy", R"("statePath": )" + jsonString(stateFile.string())), "copy")["ok"], juce::var(true));
    mix(toneMix({ 1 }, 96000, R"(["copy"])"));
    EXPECT_FALSE(levelsNear(*host, 0, 0.125).isVoid());
    expectStopped(*host);
}

TEST_F(SessionPlayback, MixesReplacedWhilePlayingKeepTheTransportAndCountWhatIsMissing)
{
    ASSERT_EQ(ask(*host, sineAsset(folder, 2, 96000, 660.0), "second")["ok"], juce::var(true));
    mix(toneMix({ 1 }, 96000));
    host->send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 96000]})");
    ASSERT_FALSE(host->waitFor(posWithSeq(1)).isVoid());

    // Two tracks now; unresolved assets and slots are counted, not fatal.
    const auto replaced = ask(*host, toneMix({ 1, 2, 99, 99 }, 96000, R"(["nothing"])"), "replace");
    // The 6 is made up of the unknown slot "nothing" counted once on each of four tracks, plus
    // asset 99 on two of them.
    EXPECT_EQ(show(replaced), R"({"event": "reply", "reply": "replace", "ok": true, "missing": 6, "latency": 0})");
    host->skipReceived();
    const auto levels = host->waitFor(levelsWhere([](const juce::var& e) { return e["tracks"].size() == 4; }));
    ASSERT_FALSE(levels.isVoid());
    // The second track is heard although its chain names an unknown slot, whereas a track without
    // its asset stays silent.
    EXPECT_GT(trackPeak(levels, 1), 0.4);
    EXPECT_EQ(trackPeak(levels, 2), 0.0);
    const auto pos = host->waitForEvent("pos");
    EXPECT_TRUE(static_cast<bool>(pos["playing"]));
    // The seq is still that of the first play command, so replacing the mix did not need a new
    // one.
    EXPECT_EQ(static_cast<int>(pos["seq"]), 1);

    // An id beyond 32 bits replaces the asset with the same low 32 bits;
    // a dropped asset is missing from the next mix.
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 48000, 220.0), "small")["ok"], juce::var(true));
    auto wide = juce::JSON::parse(juce::String(sineAsset(folder, 3, 24000, 330.0)));
    // 4294967297 is 2^32 + 1, whose low 32 bits are 1, so this asset of 24000 frames takes the
    // place of the 48000 frames just loaded as asset 1.
    wide.getDynamicObject()->setProperty("id", static_cast<juce::int64>(4294967297LL));
    ASSERT_EQ(ask(*host, show(wide), "wide")["ok"], juce::var(true));
    const auto tooLong = ask(*host, toneMix({ 1 }, 48000), "tooLong");
    // The refusal proves the replacement: a length of 48000 would fit the previous asset 1 but not
    // the one of 24000 frames, which the next mix fits exactly.
    EXPECT_EQ(tooLong["error"].toString(), "Out-of-range/nonfinite number: length") << show(tooLong);
    EXPECT_EQ(ask(*host, toneMix({ 1 }, 24000), "fits")["missing"], juce::var(0));

    host->send(R"({"cmd": "dropAsset", "id": 1})");
    host->send(R"({"cmd": "dropAsset", "id": 12345})");
    // Only asset 1 counts as missing here; dropping the id 12345, which was never loaded, does not
    // disturb the session.
    EXPECT_EQ(ask(*host, toneMix({ 1 }, 24000), "dropped")["missing"], juce::var(1));
    // The playing snapshot keeps its asset.
    host->skipReceived();
    EXPECT_TRUE(static_cast<bool>(host->waitForEvent("pos")["playing"]));

    const auto run = expectStopped(*host);
    EXPECT_EQ(run.out.find("\"error\":\"Unknown"), std::string::npos);
}
} // namespace vorn::test
