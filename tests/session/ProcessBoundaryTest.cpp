// The process boundary: what a plug-in prints, the processes it starts, a
// missing display and the signals a desktop or service manager sends never
// corrupt the protocol, hang the session or leave anything behind.
#include "FaultSession.h"
#include "Footprint.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vorn::test
{
namespace
{
namespace fs = std::filesystem;

// Every line of the session's standard output is a protocol line, the empty
// line before the result, or the result line (the last).
void expectOnlyProtocolLines(const std::string& out)
{
    // std::getline drops the line ends, and a final newline adds no extra element, so the result
    // line is all.back() whether or not the output ends with a newline.
    std::istringstream lines(out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    // The checks below index size() - 2, which would wrap around on shorter output. A failed
    // ASSERT leaves just this helper, so the calling test carries on with its own checks.
    ASSERT_GE(all.size(), 2u);
    // Writing i + 2 < size() keeps the unsigned arithmetic from wrapping. With five lines it
    // covers 0, 1 and 2 and leaves the last two to the checks below. rfind(text, 0) can match at
    // position 0 alone, so it is a "starts with" test.
    for (std::size_t i = 0; i + 2 < all.size(); ++i)
        EXPECT_EQ(all[i].rfind("@@vorn {", 0), 0u) << "line " << i << ": " << all[i].substr(0, 200);
    EXPECT_EQ(all[all.size() - 2], "");
    EXPECT_EQ(all.back().rfind("{\"ok\": ", 0), 0u) << all.back().substr(0, 200);
}

// The sandboxes of a session: its children, each leading its own group.
std::vector<int> sandboxGroups(const LiveJob& host)
{
    // Call this while the session is alive: once it has ended, its pid no longer leads to its
    // children. The pids returned double as process group ids, which is how the tests pass them to
    // processesInGroups().
    return childProcesses(host.pid());
}

// After the session ended: nothing of it is left in /dev/shm or the temporary
// folder, and nothing its sandboxes started is alive.
void expectNothingLeft(int sessionPid, const std::vector<int>& groups)
{
    // Processes may take a moment to disappear after the session has ended, so the count is
    // polled. The footprint is read once afterwards, when no sandbox should be around to hold or
    // create anything.
    EXPECT_TRUE(eventually([&] { return processesInGroups(groups) == 0; })) << processesInGroups(groups) << " processes left";
    const auto left = footprint(sessionPid);
    EXPECT_EQ(left.namedObjects, 0);
    EXPECT_EQ(left.requestFiles, 0);
}
} // namespace

// Runs each kind of output both in process and in a sandbox. The state is saved repeatedly to keep
// replies flowing amid the printing, then the complete standard output is checked line by line
// once the session has stopped.
TEST(ProcessBoundary, WhatAPluginPrintsNeverReachesTheProtocol)
{
    struct Case
    {
        const char* what;
        int fault;
        const char* onStandardError; // what the plug-in printed
    };
    const Case cases[] = { { "a line", 1, "Vorn Unruly: a line from the audio thread" },
                           { "text without a line end", 2, "Vorn Unruly without a line end Vorn Unruly" },
                           { "forged protocol lines", 3, "@@vorn {\"event\": \"forged\"}" } };
    for (const auto& c : cases)
        for (const bool sandboxed : { false, true })
        {
            SCOPED_TRACE(std::string(c.what) + ", " + modeName(sandboxed));
            TempDir folder;
            auto host = startSession(folder);
            ASSERT_NE(host, nullptr);
            ASSERT_EQ(ask(*host, unrulySlot("u", sandboxed, c.fault), "slot", 90.0)["ok"], juce::var(true));
            playThrough(*host, folder, R"(["u"])");
            const auto groups = sandboxGroups(*host);

            // Replies keep coming while the plug-in prints; in a sandbox, the
            // forged reply to its first request is not taken for the real one.
            for (int i = 0; i < 20; ++i)
            {
                // A new file name each round makes the existence check below prove that this very
                // request wrote its file, not an earlier one.
                const auto stateFile = folder / ("u" + std::to_string(i) + ".state");
                // The loop counter serves as the reply tag, so each answer is matched to its own
                // request and a late or repeated one cannot pass for it.
                const auto saved = ask(*host, R"({"cmd": "saveState", "slot": "u", "path": )" +
                                                  jsonString(stateFile.string()) + "}", juce::var(i));
                ASSERT_EQ(saved["ok"], juce::var(true)) << show(saved);
                // Looks past "ok" into the content: a reply without the plug-in's two parameters
                // did not come from a real save.
                EXPECT_EQ(saved["parameters"].size(), 2) << show(saved);
                EXPECT_TRUE(fs::exists(stateFile));
            }
            const auto run = expectStopped(*host);
            expectOnlyProtocolLines(run.out);
            // This test opens no editor, so an "editorClosed" event could come only from something
            // misread.
            EXPECT_TRUE(host->eventsNamed("editorClosed").empty());
            EXPECT_TRUE(host->eventsNamed("forged").empty());
            EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
            EXPECT_NE(run.err.find(c.onStandardError), std::string::npos) << "the plug-in's text goes to standard error";
            expectNothingLeft(host->pid(), groups);
        }
}

TEST(ProcessBoundary, ALoadingPluginThatPrintsMuchWithoutALineEndStillLoads)
{
    for (const bool sandboxed : { false, true })
    {
        SCOPED_TRACE(modeName(sandboxed));
        TempDir folder;
        auto options = liveOptions();
        // Environment values are text, so the number is written in decimal: 32 << 20 becomes
        // "33554432".
        options.environment.emplace_back("VORN_UNRULY_LOAD_PRINT", std::to_string(32 << 20));
        auto host = startSession(folder, options);
        ASSERT_NE(host, nullptr);
        const auto loaded = ask(*host, unrulySlot("u", sandboxed, 0), "slot", 90.0);
        // Comparing the whole reply as text also catches an unexpected extra field, which a check
        // of "ok" alone would let through.
        EXPECT_EQ(show(loaded), R"({"event": "reply", "reply": "slot", "ok": true})");
        playThrough(*host, folder, R"(["u"])");
        const auto groups = sandboxGroups(*host);
        const auto run = expectStopped(*host);
        expectOnlyProtocolLines(run.out);
        expectNothingLeft(host->pid(), groups);
    }
}

// Follows a helper process through two endings: its slot being replaced while the session runs,
// and the session quitting while the helper is alive. The helper is counted through the sandbox's
// process group, since it is not a direct child of the session.
TEST(ProcessBoundary, AHelperAPluginStartedNeitherHoldsUpTheSessionNorOutlivesIt)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, unrulySlot("h", true, 4), "slot", 90.0)["ok"], juce::var(true));
    playThrough(*host, folder, R"(["h"])");
    const auto groups = sandboxGroups(*host);
    ASSERT_EQ(groups.size(), 1u);
    // Two means the sandbox itself plus its helper. Without this wait, the later check for zero
    // could pass before the helper had ever started.
    ASSERT_TRUE(eventually([&] { return processesInGroups(groups) == 2; })) << "the sandbox started its helper";

    // Once no mix uses the replaced slot, its sandbox is shut down, helper and all.
    ASSERT_EQ(ask(*host, unrulySlot("h", true, 0), "replace", 20.0)["ok"], juce::var(true));
    // The replacement alone does not free the old sandbox, because the playing mix may still use
    // it; this new mix picks up the new instance.
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"(["h"])"), "remix")["missing"], juce::var(0));
    // `groups` was taken before the replacement, so it holds the old sandbox alone and the new
    // instance does not disturb the count.
    EXPECT_TRUE(eventually([&] { return processesInGroups(groups) == 0; }));

    ASSERT_EQ(ask(*host, unrulySlot("g", true, 4), "second", 90.0)["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"(["g"])"), "mix")["missing"], juce::var(0));
    auto all = sandboxGroups(*host);
    // The list is read anew on each poll because the set of sandboxes can still change. The
    // expected three are the replaced "h" without a helper (1) and "g" with one (2). `all` keeps
    // the last polled list, which the final check uses.
    ASSERT_TRUE(eventually([&] {
        all = sandboxGroups(*host);
        return all.size() == 2 && processesInGroups(all) == 3;
    })) << "the second sandbox started its helper";
    // "quit" with the helper still running: the result line comes promptly.
    host->send(R"({"cmd": "quit"})");
    const auto run = host->finish(20.0, false);
    EXPECT_EQ(run.exitStatus, 0) << run.err.substr(0, 2000);
    EXPECT_EQ(show(run.result()), R"({"ok": true, "engine": "stopped"})") << run.out.substr(0, 2000);
    expectNothingLeft(host->pid(), all);
}

// Freezes the sandbox from outside and floods it with parameter changes. The session must go on
// answering, report the slot as failed and still end cleanly.
TEST(ProcessBoundary, ASandboxThatStopsReadingItsCommandsIsSwitchedOffWithoutStallingTheSession)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, slotCommand("fx", true, VORN_TEST_EFFECT_VST3), "slot", 90.0)["ok"], juce::var(true));
    const auto groups = sandboxGroups(*host);
    ASSERT_EQ(groups.size(), 1u);
    // A stopped process reads nothing: its command pipe fills up.
    ASSERT_EQ(::kill(groups[0], SIGSTOP), 0);
    // These commands carry no "reply" field and nothing waits between them, so they pile up faster
    // than a frozen process could ever take them.
    for (int i = 0; i < 4000; ++i)
        host->send(R"({"cmd": "param", "slot": "fx", "index": 0, "value": 0.5})");
    // This request names no slot and is sent after the flood, so its answer shows that the session
    // did not block on the full pipe.
    const auto answered = ask(*host, R"({"cmd": "devices"})", "alive", 30.0);
    EXPECT_EQ(answered["ok"], juce::var(true));
    ASSERT_TRUE(eventually([&] { return !host->eventsNamed("pluginFailed").empty(); }, 20.0));
    const auto failed = host->eventsNamed("pluginFailed");
    // Exactly one report is expected, however many of the 4000 commands could not be delivered.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["slot"].toString(), "fx");
    EXPECT_EQ(failed[0]["report"]["exit"].toString(), "still running (it stopped answering)") << show(failed[0]);
    expectStopped(*host, true, 30.0);
    // A stopped process does not act on SIGTERM until it is continued, so a polite request to end
    // would not be enough to pass this check.
    expectNothingLeft(host->pid(), groups);
}

TEST(ProcessBoundary, EditorWithoutAUsableDisplayIsRefused)
{
    struct Case
    {
        const char* display; // nullptr: DISPLAY unset
        bool sandboxed;
    };
    // The ":97" cases rely on no X server answering there. On a machine that runs one under that
    // number, the editor could open and the refusal check would fail.
    const Case cases[] = { { nullptr, false }, { nullptr, true }, { ":97", false }, { ":97", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.display != nullptr ? c.display : "no DISPLAY") + ", " + modeName(c.sandboxed));
        TempDir folder;
        auto options = liveOptions();
        auto& environment = options.environment;
        // Removes any DISPLAY entry that liveOptions() supplied, so that the case's own setting
        // does not compete with an earlier one.
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const auto& entry) { return entry.first == "DISPLAY"; }),
                          environment.end());
        // An absent DISPLAY is requested through its own list, since an entry with an empty value
        // would be a different condition.
        if (c.display != nullptr)
            options.environment.emplace_back("DISPLAY", c.display);
        else
            options.unsetEnvironment.push_back("DISPLAY");
        auto host = startSession(folder, options);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, slotCommand("fx", c.sandboxed, VORN_TEST_EFFECT_VST3), "slot", 90.0)["ok"], juce::var(true));
        playThrough(*host, folder, R"(["fx"])");
        const auto groups = sandboxGroups(*host);
        const auto refused = ask(*host, R"({"cmd": "editor", "slot": "fx"})", "editor");
        // The same error text is expected in all four cases, so neither the hosting mode nor the
        // reason for the missing display may show in the reply.
        EXPECT_EQ(show(refused),
                  R"({"event": "reply", "reply": "editor", "ok": false, "error": "No display to show the plug-in window on"})");
        // The slot is whole and the session goes on.
        const auto saved = ask(*host, R"({"cmd": "saveState", "slot": "fx", "path": )" +
                                          jsonString((folder / "fx.state").string()) + "}", "save");
        EXPECT_EQ(saved["ok"], juce::var(true)) << show(saved);
        const auto run = expectStopped(*host);
        // A refused editor is an ordinary error reply and must not be counted as a failure of the
        // plug-in.
        EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
        expectNothingLeft(host->pid(), groups);
    }
}

// The slot is sandboxed because a crash inside the session's own process would take the session
// down too. The crash is set through the environment, so the slot loads and plays normally until
// its editor is asked for.
TEST(ProcessBoundary, AnEditorThatCrashesItsSandboxIsReportedAndTheSessionGoesOn)
{
    TempDir folder;
    auto options = liveOptions();
    options.environment.emplace_back("VORN_UNRULY_EDITOR_CRASH", "1");
    auto host = startSession(folder, options);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, unrulySlot("u", true, 0), "slot", 90.0)["ok"], juce::var(true));
    playThrough(*host, folder, R"(["u"])");
    const auto groups = sandboxGroups(*host);
    // Sent without waiting for a reply, because the outcome looked for is the failure event, not
    // an answer to this command.
    host->send(R"({"cmd": "editor", "slot": "u"})");
    const auto failed = host->waitForEvent("pluginFailed", 20.0);
    ASSERT_FALSE(failed.isVoid());
    EXPECT_EQ(failed["slot"].toString(), "u");
    // Signal 11 is SIGSEGV on Linux. Only the beginning is compared, leaving room for further text
    // after the number.
    EXPECT_TRUE(failed["report"]["exit"].toString().startsWith("killed by signal 11")) << show(failed);
    EXPECT_EQ(ask(*host, toneMix({ 1 }, 96000), "mix")["ok"], juce::var(true));
    expectStopped(*host);
    expectNothingLeft(host->pid(), groups);
}

// Signals a session that is playing while one of its sandboxes hangs, which makes for a harder
// shutdown than an idle session. An exit status of 0 and the usual result line show that the
// signal was handled instead of killing the process.
TEST(ProcessBoundary, TerminationSignalsEndTheSessionAsTheEndOfInputDoes)
{
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE(strsignal(signal));
        TempDir folder;
        auto host = startSession(folder);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, slotCommand("fx", true, VORN_TEST_EFFECT_VST3), "slot", 90.0)["ok"], juce::var(true));
        // The second sandbox's plug-in hangs in its processing from the first block on.
        ASSERT_EQ(ask(*host, slotCommand("stuck", true, VORN_TEST_EFFECT_VST3,
                                         R"(, "parameters": [{"index": 5, "value": 1}])"), "stuck", 90.0)["ok"],
                  juce::var(true));
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
        ASSERT_EQ(ask(*host, toneMix({ 1, 1 }, 96000, R"(["fx"])"), "mix")["missing"], juce::var(0));
        host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
        // Waits until track 0 is really sounding before the hanging plug-in joins the mix. Mixing
        // both slots in from the start could leave it unclear whether playback had ever begun.
        ASSERT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid());
        ASSERT_EQ(ask(*host, toneMix({ 1, 1 }, 96000, R"(["fx", "stuck"])"), "mix2")["missing"], juce::var(0));
        const auto groups = sandboxGroups(*host);
        // Both sandboxes, the hanging one included, must still exist here, or the signal would not
        // meet the situation under test.
        ASSERT_EQ(groups.size(), 2u);

        ::kill(host->pid(), signal);
        const auto run = host->finish(30.0, false);
        EXPECT_EQ(run.exitStatus, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(show(run.result()), R"({"ok": true, "engine": "stopped"})") << run.out.substr(0, 2000);
        expectNothingLeft(host->pid(), groups);
    }
}

TEST(ProcessBoundary, ASignalDuringAHangingLoadEndsTheSessionAtOnce)
{
    // A sandboxed load does not hold the signal back: the child is killed,
    // its "slot" answered, the result line written.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE(strsignal(signal));
        TempDir folder;
        auto options = liveOptions();
        options.environment.emplace_back("VORN_UNRULY_LOAD_HANG", "1");
        auto host = startSession(folder, options);
        ASSERT_NE(host, nullptr);
        // A plain send, because the load hangs and its reply is due only when the session ends.
        host->send(slotCommand("hang", true, VORN_TEST_UNRULY_VST3, R"(, "reply": "hang")"));
        // The appearance of the child shows that the load is under way. A signal sent earlier
        // might reach a session that was still idle.
        ASSERT_TRUE(eventually([&] { return sandboxGroups(*host).size() == 1; }, 30.0));
        const auto groups = sandboxGroups(*host);
        ::kill(host->pid(), signal);
        const auto run = host->finish(30.0, false);
        EXPECT_EQ(run.exitStatus, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(show(run.result()), R"({"ok": true, "engine": "stopped"})") << run.out.substr(0, 2000);
        // The process has already ended, so this answer must have been written before it exited.
        const auto answer = host->waitFor([](const juce::var& e) { return e["reply"] == juce::var("hang"); }, 1.0);
        EXPECT_EQ(show(answer), R"({"event": "reply", "reply": "hang", "ok": false, "error": "The session ended while the plugin was loading"})");
        expectNothingLeft(host->pid(), groups);
    }
}

// True once the process has its own handler for `signal`.
bool catches(int pid, int signal)
{
    // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGHUP (1), SIGINT (2) and
    // SIGTERM (15) together give 0x4003; for SIGTERM, 0x4003 >> 14 is 1, so the result is true.
    // substr(7) skips "SigCgt:", and stoull skips the blank space after it.
    std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    // Without a SigCgt line the answer is also false, so false alone does not prove that a living
    // process dropped its handler.
    return false;
}

TEST(ProcessBoundary, ASecondSignalOfAnotherKindEndsAJobStalledInALoad)
{
    // A plug-in loaded in process holds the main thread, so the first signal
    // is only noted; the second, whichever of the three, ends the process.
    const std::pair<int, int> pairs[] = { { SIGTERM, SIGINT }, { SIGINT, SIGHUP }, { SIGHUP, SIGTERM } };
    // Across the three pairs, each signal comes first once and second once.
    for (const auto& [first, second] : pairs)
    {
        SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
        TempDir folder;
        auto options = liveOptions();
        options.environment.emplace_back("VORN_UNRULY_LOAD_HANG", "1");
        LiveJob job(folder.path(), R"({"action": "editor", "pluginPath": )" + jsonString(VORN_TEST_UNRULY_VST3) + "}", options);
        // Both handlers must be in place before anything is sent: until then a signal would have
        // its default effect and end the process at the first one.
        ASSERT_TRUE(eventually([&] { return catches(job.pid(), first) && catches(job.pid(), second); }, 30.0));
        ::kill(job.pid(), first);
        // Taking the first signal removes the handler of the second, which is visible from outside
        // in the signal mask. Waiting for that ensures the second signal meets its default action
        // instead of being merely noted.
        ASSERT_TRUE(eventually([&] { return !catches(job.pid(), second); }, 30.0)) << "the first signal was not taken";
        // Needed beside the wait above, which a process that had already died could satisfy as
        // well.
        EXPECT_TRUE(job.running());
        ::kill(job.pid(), second);
        const auto run = job.finish(30.0, false);
        // Expects death by the signal itself, not an exit status: for SIGTERM then SIGINT,
        // run.signal is SIGINT.
        EXPECT_EQ(run.signal, second) << run.err.substr(0, 2000);
    }
}

TEST(ProcessBoundary, ASessionKilledOutrightLeavesNoNamedObjectAndNoChild)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // The slot's name doubles as the reply tag, so each load waits for its own answer.
    for (const char* slot : { "a", "b", "c" })
        ASSERT_EQ(ask(*host, slotCommand(slot, true, VORN_TEST_EFFECT_VST3), slot, 90.0)["ok"], juce::var(true));
    playThrough(*host, folder, R"(["a", "b", "c"])");
    const auto groups = sandboxGroups(*host);
    ASSERT_EQ(groups.size(), 3u);

    ::kill(host->pid(), SIGKILL);
    // SIGKILL cannot be caught, so no clean-up code of the session runs. Whatever is gone
    // afterwards was removed earlier or without the session's help.
    const auto run = host->finish(10.0, false);
    EXPECT_EQ(run.signal, SIGKILL);
    expectNothingLeft(host->pid(), groups);
}

TEST(ProcessBoundary, SandboxesRunFromAWorkingFolderThatTakesNoFiles)
{
    TempDir folder;
    const auto gone = folder / "gone";
    // The folder must exist when the session starts in it and is removed only afterwards.
    // fs::remove throws on a folder that is not empty, so a file written there during the start
    // would fail the test as well.
    fs::create_directory(gone);
    auto options = liveOptions();
    options.workingFolder = gone;
    auto host = startSession(folder, options);
    ASSERT_NE(host, nullptr);
    // Not even root can create a file in a folder that no longer exists.
    fs::remove(gone);
    // The load comes after the removal, so the sandbox is started by a session whose own working
    // folder no longer exists.
    const auto loaded = ask(*host, slotCommand("fx", true, VORN_TEST_EFFECT_VST3), "slot", 90.0);
    EXPECT_EQ(show(loaded), R"({"event": "reply", "reply": "slot", "ok": true})");
    const auto groups = sandboxGroups(*host);
    expectStopped(*host);
    expectNothingLeft(host->pid(), groups);
}
} // namespace vorn::test
