// One engine session plays a mix through a sandboxed plug-in slot while the
// plug-in goes through cycles of crashing in processBlock, hanging, and being
// killed from outside, each followed by a reload. Afterwards the session has
// left nothing behind (named objects, request files, children, threads,
// descriptors), its memory has stayed within a bound, and it still answers
// and plays through a new sandbox.
//
// VORN_FAULT_CYCLES sets the number of cycles (default 5; the fault-cycle
// script runs 100). The figures measured are printed as "fault cycles:" lines.
#include "Footprint.h"
#include "SampleFiles.h"
#include "SessionHarness.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

namespace vorn::test
{
namespace
{
// Memory the session may gain over all cycles after the first: room for the
// allocator's and the framework's caches, far below what one leaked shared
// block (about 190 kB) per fault would add over 100 cycles. (100 cycles
// measured about 120 kB.) A sanitizer's allocator keeps freed memory in
// quarantine by design, so the bound holds only for normal builds.
constexpr long rssBoundKilobytes = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool checkMemory = false;
#else
constexpr bool checkMemory = true;
#endif

int cycleCount()
{
    const char* text = std::getenv("VORN_FAULT_CYCLES");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 5;
}

enum class Fault
{
    crash,
    hang,
    kill
};

const char* nameOf(Fault fault)
{
    return fault == Fault::crash ? "crash" : fault == Fault::hang ? "hang" : "kill";
}

// Track 1 runs the sandboxed slot "s", track 2 a built-in equaliser and
// chorus: the faults happen while built-in effects play beside them.
std::string faultMix()
{
    const auto track = [](int asset, const std::string& chain) {
        return R"({"clips": [{"asset": )" + std::to_string(asset) +
               R"(, "start": 0, "offset": 0, "length": 96000, "fadeIn": 0, "fadeOut": 0, "gain": 1}],
                  "gain": 1, "pan": 0, "audible": true, "chain": )" + chain + "}";
    };
    return R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
               "tracks": [)" +
           track(1, R"(["s"])") + ", " +
           track(2, R"([{"fx": "eq", "slot": "eq", "params": {"lowCut": 40, "mid1Gain": 3, "mid1Freq": 800, "mid1Q": 1, "highCut": 18000}},
                        {"fx": "chorus", "slot": "chorus", "params": {"rate": 0.8, "depth": 3, "delay": 12, "mix": 0.4}}])") +
           "]}";
}

std::string sandboxedSlot()
{
    return R"({"cmd": "slot", "slot": "s", "pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) + "}";
}

bool isSandboxChild(int pid)
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && exe == std::filesystem::path(VORN_HOST_BINARY);
}

class SessionFaultCycles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = startSession(folder);
        ASSERT_NE(host, nullptr);
        session = host->pid();
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "a1")["ok"], juce::var(true));
        ASSERT_EQ(ask(*host, sineAsset(folder, 2, 96000, 660.0, 48000.0, 0.3f), "a2")["ok"], juce::var(true));
        host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    }

    // Loads a new sandboxed "s" and a mix that plays it; the new child's pid.
    int reload(int cycle)
    {
        const auto before = childProcesses(session);
        const auto tag = "slot" + std::to_string(cycle);
        const auto loaded = ask(*host, sandboxedSlot(), juce::var(juce::String(tag)), 90.0);
        EXPECT_EQ(loaded["ok"], juce::var(true)) << show(loaded);
        const auto mixed = ask(*host, faultMix(), "mix", 30.0);
        EXPECT_EQ(show(mixed["missing"]), "0") << show(mixed);
        int started = -1;
        for (const auto pid : childProcesses(session))
            if (std::find(before.begin(), before.end(), pid) == before.end())
                started = pid;
        EXPECT_GT(started, 0) << "no new sandbox child";
        if (started > 0)
            sandboxes.insert(started);
        return started;
    }

    // Causes the fault in the playing slot and waits for its report.
    void breakSlot(Fault fault, int child)
    {
        if (fault == Fault::crash)
            host->send(R"({"cmd": "param", "slot": "s", "index": 4, "value": 1})");
        else if (fault == Fault::hang)
            host->send(R"({"cmd": "param", "slot": "s", "index": 5, "value": 1})");
        else
            ASSERT_EQ(::kill(child, SIGKILL), 0);

        const auto failed = host->waitFor(
            [](const juce::var& event) {
                return event["event"] == juce::var("pluginFailed") && event["slot"] == juce::var("s") &&
                       event["report"].isObject();
            },
            60.0);
        ASSERT_TRUE(failed.isObject()) << "no pluginFailed report after a " << nameOf(fault);
        const auto exit = failed["report"]["exit"].toString();
        if (fault == Fault::crash)
        {
            EXPECT_EQ(failed["report"]["doing"].toString(), "processing audio");
            EXPECT_TRUE(exit.startsWith("killed by signal " + juce::String(SIGSEGV))) << exit;
        }
        else if (fault == Fault::hang)
            EXPECT_EQ(exit, "stopped answering (3 audio blocks late), switched off");
        else
            EXPECT_TRUE(exit.startsWith("killed by signal " + juce::String(SIGKILL))) << exit;
    }

    void runCycle(int cycle)
    {
        for (const auto fault : { Fault::crash, Fault::hang, Fault::kill })
        {
            SCOPED_TRACE(std::string("cycle ") + std::to_string(cycle) + ", " + nameOf(fault));
            const auto child = reload(cycle);
            ASSERT_GT(child, 0);
            breakSlot(fault, child);
            ASSERT_FALSE(HasFailure());
        }
    }

    // The session's footprint once the switched-off sandboxes it replaced are
    // gone (their snapshots retire after 2 s, a hung child is killed 1.5 s
    // after its "quit"): waits up to 30 s for it to equal `expected`, or,
    // without one, for no child to be left and the readings to stay the same
    // for 3 s, longer than a retiring snapshot keeps its client's descriptors.
    Footprint settled(const Footprint* expected = nullptr)
    {
        constexpr int steadyReadings = 30;
        Footprint last = footprint(session);
        int unchanged = 0;
        for (int wait = 0; wait < 300; ++wait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto now = footprint(session);
            unchanged = now == last ? unchanged + 1 : 0;
            if (expected != nullptr ? now == *expected : now.children == 0 && unchanged >= steadyReadings)
                return now;
            last = now;
        }
        return last;
    }

    // The sandbox passes the track through it: its gain (index 0) at 0
    // silences the track, back at 1 the tone returns.
    void expectSandboxPlays()
    {
        const auto trackAt = [this](auto test) {
            return host->waitFor(
                [test](const juce::var& event) {
                    return event["event"] == juce::var("levels") && test(static_cast<double>(event["tracks"][0][0]));
                },
                20.0);
        };
        ASSERT_FALSE(trackAt([](double peak) { return peak > 0.4; }).isVoid())
            << "no tone through the new sandbox; last levels: " << lastLevels();
        host->send(R"({"cmd": "param", "slot": "s", "index": 0, "value": 0})");
        ASSERT_FALSE(trackAt([](double peak) { return peak == 0.0; }).isVoid()) << "the sandbox's gain did not act";
        host->send(R"({"cmd": "param", "slot": "s", "index": 0, "value": 1})");
        ASSERT_FALSE(trackAt([](double peak) { return peak > 0.4; }).isVoid()) << "the tone did not come back";
    }

    std::string lastLevels() const
    {
        const auto levels = host->eventsNamed("levels");
        return levels.empty() ? "none" : show(levels.back());
    }

    TempDir folder;
    std::unique_ptr<LiveJob> host;
    int session = -1;
    std::set<int> sandboxes; // every sandbox child started
};

TEST_F(SessionFaultCycles, CrashHangKillAndReloadWhilePlayingLeaveNothingBehind)
{
    const int cycles = cycleCount();
    // The first cycle brings the session to its steady state (the framework's
    // lazily made objects, the allocator's pools): the baseline is taken after it.
    runCycle(0);
    ASSERT_FALSE(HasFailure());
    const auto baseline = settled();
    ASSERT_EQ(baseline.children, 0) << baseline.describe();
    const auto rssBefore = residentKilobytes(session);

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        runCycle(cycle);
        if (HasFailure())
            return;
    }
    const auto after = settled(&baseline);
    const auto rssAfter = residentKilobytes(session);
    std::cout << "fault cycles: " << cycles << " cycles of crash, hang, kill and reload\n"
              << "fault cycles: before " << baseline.describe() << ", resident " << rssBefore << " kB\n"
              << "fault cycles: after  " << after.describe() << ", resident " << rssAfter << " kB\n";
    EXPECT_TRUE(after == baseline) << "before: " << baseline.describe() << "\nafter:  " << after.describe();
    EXPECT_EQ(after.requestFiles, 0);
    if (checkMemory)
        EXPECT_LE(rssAfter - rssBefore, rssBoundKilobytes) << "resident memory grew from " << rssBefore << " kB";

    // It still answers and plays, through a new sandbox too.
    reload(cycles + 1);
    expectSandboxPlays();

    const auto run = host->finish(30.0);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(footprint(session).namedObjects, 0) << "named objects left after the session ended";
    for (const auto pid : sandboxes)
        EXPECT_FALSE(isSandboxChild(pid)) << "sandbox child " << pid << " still runs";
}
} // namespace
} // namespace vorn::test
