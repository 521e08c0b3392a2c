// The session against its environment: plug-ins that end or fork the process,
// a /dev/shm that is full, a session killed outright while it starts a
// sandbox. Each case runs the real binary and checks that nothing is left
// behind: no process, no name in /dev/shm, no request file.
#include "FaultSession.h"
#include "Footprint.h"
#include "sandbox/protocol/SharedBlock.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>

namespace vorn::test
{
namespace
{
namespace fs = std::filesystem;

// The unruly test effect with its per-block fault chosen (see tests/plugins/UnrulyEffect.cpp).
enum Fault
{
    quiet = 0,
    execHelper = 4,
    callExit = 5,
    forkHelper = 7
};

// Live processes whose command line names a sandbox request file of the
// session `pid`: its sandboxes, wherever they were reparented to.
int sandboxesOf(int pid)
{
    const auto marker = "vorn-sandbox-" + std::to_string(pid) + "-";
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error))
    {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::ifstream stat(entry.path() / "stat");
        std::string fields;
        std::getline(stat, fields);
        const auto close = fields.rfind(')');
        const bool zombie = close != std::string::npos && fields.compare(close + 2, 1, "Z") == 0;
        count += line.find(marker) != std::string::npos && !zombie ? 1 : 0;
    }
    return count;
}

void expectNothingLeftOf(int sessionPid, const std::vector<int>& groups = {})
{
    EXPECT_TRUE(eventually([&] { return processesInGroups(groups) == 0; })) << processesInGroups(groups) << " processes left";
    EXPECT_TRUE(eventually([&] { return sandboxesOf(sessionPid) == 0; })) << sandboxesOf(sessionPid) << " sandboxes left";
    const auto left = footprint(sessionPid);
    EXPECT_EQ(left.namedObjects, 0);
    EXPECT_EQ(left.requestFiles, 0);
}

void killProcess(int pid)
{
    if (pid > 0)
        ::kill(pid, SIGKILL);
}
} // namespace

TEST(EnvironmentFaults, APluginThatCallsExitEndsTheJobWithAnErrorNotASuccess)
{
    for (const bool sandboxed : { false, true })
    {
        SCOPED_TRACE(modeName(sandboxed));
        TempDir folder;
        auto host = startSession(folder);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, unrulySlot("u", sandboxed, quiet), "slot", 90.0)["ok"], juce::var(true));
        playThrough(*host, folder, R"(["u"])");
        const auto groups = childProcesses(host->pid());
        host->send(R"({"cmd": "param", "slot": "u", "index": 0, "value": 0.5})");
        if (!sandboxed)
        {
            // In this process the plug-in's exit ends the session, with an error.
            const auto run = host->finish(30.0, false);
            EXPECT_EQ(run.exitStatus, 1) << run.err.substr(0, 2000);
            EXPECT_EQ(show(run.result()), R"j({"ok": false, "error": "The plugin ended the process (exit code 0)"})j")
                << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
            expectNothingLeftOf(host->pid(), groups);
            continue;
        }
        // A sandbox's exit is the sandbox's failure: its status says so.
        const auto failed = host->waitForEvent("pluginFailed", 30.0);
        ASSERT_FALSE(failed.isVoid());
        EXPECT_EQ(failed["report"]["exit"].toString(), "exited with code 1") << show(failed);
        EXPECT_EQ(ask(*host, R"({"cmd": "devices"})", "alive")["ok"], juce::var(true));
        expectStopped(*host);
        expectNothingLeftOf(host->pid(), groups);
    }
}

TEST(EnvironmentFaults, AHelperForkedInTheSessionDoesNotHoldTheProtocolOpen)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, unrulySlot("f", false, forkHelper), "slot", 90.0)["ok"], juce::var(true));
    playThrough(*host, folder, R"(["f"])");
    std::vector<int> helpers;
    ASSERT_TRUE(eventually([&] { return !(helpers = childProcesses(host->pid())).empty(); })) << "no helper forked";

    host->send(R"({"cmd": "quit"})");
    ASSERT_TRUE(eventually([&] { return !host->running(); }, 30.0));
    // The result line is the end of the output, although the helper lives on.
    EXPECT_TRUE(host->waitForOutputEnd(10.0));
    EXPECT_GT(processesInGroups({ processGroupOf(helpers[0]) }), 0) << "the helper was to outlive the session";
    const auto run = host->finish(5.0, false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(show(run.result()), R"({"ok": true, "engine": "stopped"})");
    for (const int helper : helpers)
        killProcess(helper);
}

TEST(EnvironmentFaults, HelpersOfASandboxEndWithAKilledSession)
{
    // A helper that runs a program of its own, and one forked without exec.
    for (const Fault fault : { execHelper, forkHelper })
    {
        SCOPED_TRACE(fault == execHelper ? "exec" : "fork");
        TempDir folder;
        auto host = startSession(folder);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, unrulySlot("h", true, fault), "slot", 90.0)["ok"], juce::var(true));
        playThrough(*host, folder, R"(["h"])");
        const auto groups = childProcesses(host->pid());
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_TRUE(eventually([&] { return processesInGroups(groups) == 2; })) << "the sandbox started its helper";

        ::kill(host->pid(), SIGKILL);
        const auto run = host->finish(10.0, false);
        EXPECT_EQ(run.signal, SIGKILL);
        expectNothingLeftOf(host->pid(), groups);
    }
}

TEST(EnvironmentFaults, NamesOfASessionKilledWhileItStartsASandboxGoAtTheNextStart)
{
    struct Case
    {
        const char* what;
        int loadMilliseconds;  // how long the plug-in takes to load
        int killAfterMilliseconds;
        bool afterRequestFile; // count from the moment the request file exists
    };
    const Case cases[] = { { "at once", 0, 0, false },
                           { "after 5 ms", 0, 5, false },
                           { "after 30 ms", 0, 30, false },
                           { "after 150 ms", 0, 150, false },
                           { "during a slow load", 20000, 300, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir folder;
        auto options = liveOptions();
        options.environment.emplace_back("VORN_UNRULY_LOAD_SLEEP", std::to_string(c.loadMilliseconds));
        auto host = startSession(folder, options);
        ASSERT_NE(host, nullptr);
        const int killed = host->pid();
        host->send(unrulySlot("s", true, quiet));
        if (c.afterRequestFile)
            ASSERT_TRUE(eventually([&] { return footprint(killed).requestFiles == 1; }, 30.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.killAfterMilliseconds));
        ::kill(killed, SIGKILL);
        const auto run = host->finish(10.0, false);
        EXPECT_EQ(run.signal, SIGKILL);
        // The killed session's sandbox ends with it (or finds it gone).
        EXPECT_TRUE(eventually([&] { return sandboxesOf(killed) == 0; })) << sandboxesOf(killed) << " sandboxes left";

        TempDir next;
        auto successor = startSession(next, options);
        ASSERT_NE(successor, nullptr);
        const auto left = footprint(killed);
        EXPECT_EQ(left.namedObjects, 0);
        EXPECT_EQ(left.requestFiles, 0);
        expectStopped(*successor);
        expectNothingLeftOf(successor->pid());
    }
}
TEST(EnvironmentFaults, AFullSharedMemoryFolderRefusesASandboxAndTheSessionGoesOn)
{
    if (std::system("unshare --mount true") != 0)
        GTEST_SKIP() << "no mount namespace for a private /dev/shm (it takes root)";
    TempDir folder;
    const auto audio = folder / "audio";
    // The session's own jackd server, inside the namespace, stopped whatever happens.
    struct StopServer
    {
        fs::path dir;
        ~StopServer() { std::system(("sh " VORN_VIRTUAL_AUDIO " stop '" + dir.string() + "'").c_str()); }
    } stopServer{ audio };
    HostOptions options;
    options.launcher = { "/bin/sh", VORN_PRIVATE_SHM, audio.string(), "256m" };
    auto host = startSession(folder, options);
    ASSERT_NE(host, nullptr);

    // Fill the private /dev/shm up to room for one sandbox and a bit.
    const auto shm = fs::path("/proc") / std::to_string(host->pid()) / "root/dev/shm";
    struct statvfs space {};
    ASSERT_EQ(::statvfs(shm.c_str(), &space), 0);
    const auto room = static_cast<long long>(space.f_bavail) * static_cast<long long>(space.f_frsize);
    const long long keep = static_cast<long long>(sizeof(sandbox::SharedBlock)) * 3 / 2;
    ASSERT_GT(room, keep);
    const int filler = ::open((shm / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    EXPECT_EQ(::posix_fallocate(filler, 0, static_cast<off_t>(room - keep)), 0);
    ::close(filler);

    ASSERT_EQ(ask(*host, slotCommand("a", true, VORN_TEST_EFFECT_VST3), "a", 90.0)["ok"], juce::var(true));
    playThrough(*host, folder, R"(["a"])");
    const auto groups = childProcesses(host->pid());

    // No room for the second sandbox's block: refused, before any page of it is touched.
    const auto refused = ask(*host, slotCommand("b", true, VORN_TEST_EFFECT_VST3), "b", 90.0);
    EXPECT_EQ(show(refused), R"({"event": "reply", "reply": "b", "ok": false, )"
                             R"j("error": "Not enough shared memory for the plugin sandbox (/dev/shm is full)"})j");
    // The first sandbox plays on, and a slot in this process still loads.
    host->skipReceived();
    EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid());
    EXPECT_EQ(ask(*host, slotCommand("c", false, VORN_TEST_EFFECT_VST3), "c", 90.0)["ok"], juce::var(true));
    EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());

    // Seen from inside the namespace while the server keeps it alive.
    const auto jackd = readText(audio / "jackd.pid");
    const auto inside = fs::path("/proc") / jackd.substr(0, jackd.find('\n')) / "root/dev/shm";
    expectStopped(*host);
    expectNothingLeftOf(host->pid(), groups);
    std::error_code error;
    int names = 0;
    for (const auto& entry : fs::directory_iterator(inside, error))
        names += entry.path().filename().string().find("KestrinSandbox") != std::string::npos ? 1 : 0;
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(names, 0);
}
TEST(EnvironmentFaults, RelativePathsStayInTheFolderTheSessionStartedIn)
{
    struct Case
    {
        const char* what;
        bool sandboxed;
        bool pluginMovesAway; // the plug-in makes another folder the working folder when it loads
        bool folderDeleted;   // the session's folder is gone before the plug-in loads
    };
    const Case cases[] = { { "a plug-in that moves the working folder", false, true, false },
                           { "a sandboxed plug-in that moves it", true, true, false },
                           { "a deleted working folder", false, false, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const auto start = folder / "start";
        const auto elsewhere = folder / "elsewhere";
        fs::create_directories(start);
        fs::create_directories(elsewhere);
        auto options = liveOptions();
        options.workingFolder = start;
        if (c.pluginMovesAway)
            options.environment.emplace_back("VORN_UNRULY_CHDIR", elsewhere.string());
        auto host = startSession(folder, options);
        ASSERT_NE(host, nullptr);
        if (c.folderDeleted)
            fs::remove_all(start);
        ASSERT_EQ(ask(*host, unrulySlot("u", c.sandboxed, quiet), "slot", 90.0)["ok"], juce::var(true));
        const auto groups = childProcesses(host->pid());

        const auto saved = ask(*host, R"({"cmd": "saveState", "slot": "u", "path": "u.state"})", "save");
        EXPECT_EQ(saved["ok"], juce::var(!c.folderDeleted)) << show(saved);
        EXPECT_EQ(fs::exists(start / "u.state"), !c.folderDeleted);
        EXPECT_FALSE(fs::exists(elsewhere / "u.state"));
        // Beside the plug-in, where a module loader leaves the working folder
        // when it cannot step back into a deleted one.
        const auto besidePlugin = fs::path(VORN_TEST_UNRULY_VST3).parent_path() / "u.state";
        EXPECT_FALSE(fs::exists(besidePlugin)) << besidePlugin;
        expectStopped(*host);
        expectNothingLeftOf(host->pid(), groups);
    }
}
TEST(EnvironmentFaults, ALostSoundServerIsReportedAndSetDeviceOpensTheDeviceAgain)
{
    TempDir folder;
    const auto audio = folder / "audio";
    const auto name = "vorn_lost_" + std::to_string(::getpid());
    // A server of the test's own: the shared ones must keep running.
    const auto server = [&](const std::string& what) {
        const auto arguments = what == "start" ? " " + name + " 48000 converting" : std::string();
        return std::system(("sh " VORN_VIRTUAL_AUDIO " " + what + " '" + audio.string() + "'" + arguments).c_str());
    };
    ASSERT_EQ(server("start"), 0);
    // A server killed under a connected client leaves that client's
    // semaphore in /dev/shm; the test removes what its own server left.
    struct StopServer
    {
        std::function<int(const std::string&)> server;
        std::string prefix;
        ~StopServer()
        {
            server("stop");
            std::error_code error;
            for (const auto& entry : fs::directory_iterator("/dev/shm", error))
                if (entry.path().filename().string().rfind(prefix, 0) == 0)
                    fs::remove(entry.path(), error);
        }
    } stopServer{ server, "jack_sem.0_" + name + "_" };
    auto host = startSession(folder, liveOptions(audio.string()));
    ASSERT_NE(host, nullptr);
    playThrough(*host, folder, "[]");

    ASSERT_EQ(server("stop"), 0);
    const auto lost = host->waitFor([](const juce::var& e) { return e["event"] == juce::var("device") && e.hasProperty("error"); }, 30.0);
    ASSERT_FALSE(lost.isVoid()) << "no device event";
    EXPECT_TRUE(lost["error"].toString().startsWith("The audio device stopped taking audio")) << show(lost);
    const auto stopped = host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos"); }, 10.0);
    EXPECT_EQ(stopped["playing"], juce::var(false)) << show(stopped);

    // The server is back: the same device, reopened, plays again.
    ASSERT_EQ(server("start"), 0);
    const auto reopened = ask(*host, R"({"cmd": "setDevice", "type": "ALSA"})", "reopen", 60.0);
    EXPECT_EQ(reopened["ok"], juce::var(true)) << show(reopened);
    host->skipReceived();
    EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; }), 30.0).isVoid());
    const auto playing = host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos"); }, 10.0);
    EXPECT_EQ(playing["playing"], juce::var(true)) << show(playing);
    expectStopped(*host);
    expectNothingLeftOf(host->pid());
}
} // namespace vorn::test

namespace vorn::test
{
TEST(EnvironmentFaults, LosingTheDisplayClosesWindowsAndTheSessionGoesOn)
{
    struct Case
    {
        const char* what;
        bool sandboxed;
        const char* plugin;
        bool openAtLoss;
        const char* expectedEvent; // at the loss; nullptr: none
    };
    // The latency module has no editor of its own: its generic one is a
    // window of this process's own connection. The test effect's editor is
    // drawn by its own toolkit, whose connection stays open after its window
    // closed and whose loss ends the sandbox that holds it: a plug-in failure.
    const Case cases[] = {
        { "generic editor in process, open", false, VORN_TEST_LATENCY_VST3, true, "editorClosed" },
        { "generic editor in process, closed before", false, VORN_TEST_LATENCY_VST3, false, nullptr },
        { "sandboxed, closed before", true, VORN_TEST_EFFECT_VST3, false, "pluginFailed" },
        { "sandboxed, open", true, VORN_TEST_EFFECT_VST3, true, "pluginFailed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const auto display = folder / "display";
        const auto fixture = [&](const std::string& what) {
            const auto tool = what == "start" ? std::string(" '" VORN_X_PROTOCOL_ATOMS "'") : std::string();
            return std::system(("sh '" VORN_DISPLAY_FIXTURE "' " + what + " '" + display.string() + "'" + tool).c_str());
        };
        ASSERT_EQ(fixture("start"), 0);
        struct StopDisplay
        {
            std::function<int(const std::string&)> fixture;
            ~StopDisplay() { fixture("stop"); }
        } stopDisplay{ fixture };
        std::ifstream displayFile(display / "display");
        std::string displayName;
        std::getline(displayFile, displayName);

        auto options = liveOptions();
        auto& environment = options.environment;
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const auto& entry) { return entry.first == "DISPLAY"; }),
                          environment.end());
        environment.emplace_back("DISPLAY", displayName);
        auto host = startSession(folder, options);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, slotCommand("fx", c.sandboxed, c.plugin), "slot", 90.0)["ok"], juce::var(true));
        playThrough(*host, folder, R"(["fx"])");
        const auto groups = childProcesses(host->pid());
        ASSERT_EQ(ask(*host, R"({"cmd": "editor", "slot": "fx"})", "editor", 60.0)["ok"], juce::var(true));
        ASSERT_TRUE(eventually([&] { return !host->eventsNamed("editorOpened").empty(); }, 30.0));
        if (!c.openAtLoss)
        {
            host->send(R"({"cmd": "closeEditor", "slot": "fx"})");
            ASSERT_FALSE(host->waitForEvent("editorClosed", 30.0).isVoid());
        }
        host->skipReceived();

        std::ifstream pidFile(display / "xvfb.pid");
        int xvfb = 0;
        pidFile >> xvfb;
        ASSERT_GT(xvfb, 0);
        ::kill(xvfb, SIGTERM); // as a desktop session ends (its lock file goes too)
        if (c.expectedEvent != nullptr)
            EXPECT_FALSE(host->waitForEvent(c.expectedEvent, 30.0).isVoid()) << "no " << c.expectedEvent;

        // The session plays on; no window opens again, not even once a
        // display server runs again under the name (the first free one).
        EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; }), 30.0).isVoid());
        ASSERT_EQ(fixture("start"), 0);
        const auto refused = ask(*host, R"({"cmd": "editor", "slot": "fx"})", "again", 60.0);
        EXPECT_EQ(refused["error"].toString(), "No display to show the plug-in window on") << show(refused);
        if (!c.sandboxed)
            EXPECT_TRUE(host->eventsNamed("pluginFailed").empty());
        expectStopped(*host);
        expectNothingLeftOf(host->pid(), groups);
    }
}
} // namespace vorn::test
