// Plug-ins that crash, fail, hang or get killed in their sandbox: the client
// reports them as the session will show them, and leaves nothing behind.
#include "FailureOf.h"
#include "Footprint.h"
#include "SlotCommands.h"
#include "TempDir.h"
#include "hosting/SelectedPlugin.h"
#include "sandbox/parent/Client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace vorn::sandbox
{
namespace
{
using namespace vorn::test;

// Sets an environment variable for the children started while it lives.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name); }

private:
    const char* name;
};

class SandboxFaults : public ::testing::Test
{
protected:
    void SetUp() override { before = footprint(); }
    void TearDown() override { expectNothingLeft(); }

    void expectNothingLeft() const
    {
        const auto now = footprint();
        EXPECT_TRUE(now == before) << "before: " << before.describe() << "\nafter:  " << now.describe();
    }

    // Blocks that come back with the plug-in's output (gain 1: the input).
    static void expectHealthyBlocks(Client& client, int count)
    {
        for (int b = 0; b < count; ++b)
        {
            const auto input = ramp(512);
            auto buffer = input;
            ASSERT_TRUE(client.process(buffer, {}, stoppedAt(512 * b), 48000.0)) << "block " << b;
            ASSERT_EQ(buffer.getSample(1, 511), input.getSample(1, 511));
        }
    }

    static bool isSilent(const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getMagnitude(0, buffer.getNumSamples()) == 0.0f;
    }

    static juce::String signalText(int number)
    {
        return "killed by signal " + juce::String(number) + " (" + juce::String(strsignal(number)) + ")";
    }

    // Crash in processBlock (1: a segmentation fault, 0.6: _Exit(3)): the
    // block that carries the crash switch.
    static void crashWhileProcessing(Client& client, float how = 1.0f)
    {
        client.automate(4, how);
        auto buffer = ramp(512);
        EXPECT_FALSE(client.process(buffer, {}, stoppedAt(0), 48000.0));
        EXPECT_TRUE(isSilent(buffer));
        EXPECT_TRUE(client.dead.load());
    }

    // Hang in processBlock (1: sleeping, 0.6: spinning): silence for three
    // late blocks, then switched off.
    static void hangWhileProcessing(Client& client, float how = 1.0f)
    {
        client.automate(5, how);
        for (int late = 1; late <= 3; ++late)
        {
            auto buffer = ramp(512);
            EXPECT_FALSE(client.process(buffer, {}, stoppedAt(0), 48000.0));
            EXPECT_TRUE(isSilent(buffer));
            EXPECT_EQ(client.lateBlocks.load(), late);
            EXPECT_EQ(client.dead.load(), late == 3) << "after late block " << late;
        }
    }

    // A switched-off sandbox: every later block is silence, without waiting
    // for the deadline.
    static void expectSilentAtOnce(Client& client)
    {
        auto buffer = ramp(512);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.process(buffer, {}, stoppedAt(0), 48000.0));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(Client::deadlineMs(512, 48000.0)));
        EXPECT_TRUE(isSilent(buffer));
    }

    static void killFromOutside(Client& client)
    {
        const auto children = childProcesses();
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(kill(children[0], SIGKILL), 0);
        // A block in flight may still finish while the signal lands; wait
        // until the child is gone, leaving it for the client to reap (its
        // reader may have reaped it already).
        siginfo_t info {};
        const int waited = waitid(P_PID, static_cast<id_t>(children[0]), &info, WEXITED | WNOWAIT);
        ASSERT_TRUE(waited == 0 || errno == ECHILD) << std::strerror(errno);
        auto buffer = ramp(512);
        EXPECT_FALSE(client.process(buffer, {}, stoppedAt(0), 48000.0));
        EXPECT_TRUE(isSilent(buffer));
        EXPECT_TRUE(client.dead.load());
    }

    Footprint before;
};

TEST_F(SandboxFaults, CrashWhileLoadingNamesTheSignal)
{
    // The creation count survives the framework unloading the module after its scan.
    const TempDir folder;
    const ScopedVariable count("VORN_MULTI_COUNT_FILE", (folder / "created.count").c_str());
    const ScopedVariable crash("VORN_MULTI_CRASH_LIMIT", "3");
    const auto failure = failureOf([] { Client client(slotPlugin(VORN_TEST_MULTI_VST3), 48000.0, 512); });
    EXPECT_EQ(failure.rfind("The plugin crashed while loading: " + signalText(SIGSEGV).toStdString(), 0), 0u) << failure;
}

// An LV2 plug-in that crashes when it is made takes only its sandbox down;
// the next slot loads and plays.
TEST_F(SandboxFaults, Lv2CrashAtInstantiateIsContained)
{
    const auto failure = failureOf([] { Client client(slotPlugin(VORN_TEST_CRASH_LV2), 48000.0, 512); });
    EXPECT_EQ(failure.rfind("The plugin crashed while loading: " + signalText(SIGSEGV).toStdString(), 0), 0u) << failure;

    Client client(slotPlugin(VORN_TEST_LV2, R"(, "parameters": [{"index": 0, "value": 0.25}])"), 48000.0, 512);
    EXPECT_EQ(client.name, "Vorn LV2 Gain");
    const auto input = ramp(512);
    auto buffer = input;
    ASSERT_TRUE(client.process(buffer, {}, stoppedAt(0), 48000.0));
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(buffer.getSample(0, k), 0.5f * input.getSample(0, k)) << k;
}

TEST_F(SandboxFaults, ErrorWhileLoadingIsTheChildsMessage)
{
    // The same message the plug-in loading gives in this process.
    const auto unmatched = slotPlugin(VORN_TEST_EFFECT_VST3, R"(, "identifier": "none")");
    const auto expected = failureOf([&] { SelectedPlugin(unmatched).choose(unmatched); });
    ASSERT_NE(expected, "no failure");
    EXPECT_EQ(failureOf([&] { Client client(unmatched, 48000.0, 512); }), expected);

    const TempDir folder;
    const ScopedVariable count("VORN_MULTI_COUNT_FILE", (folder / "created.count").c_str());
    const ScopedVariable limit("VORN_MULTI_CREATE_LIMIT", "3");
    const auto refused = failureOf([] { Client client(slotPlugin(VORN_TEST_MULTI_VST3), 48000.0, 512); });
    EXPECT_EQ(refused.find("crashed"), std::string::npos) << refused;
    EXPECT_NE(refused, "no failure");
}

TEST_F(SandboxFaults, ChildThatExitsAtOnceGivesItsExitCode)
{
    // A sample rate the child refuses: it ends with its error result line.
    const auto start = std::chrono::steady_clock::now();
    const auto failure = failureOf([] { Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 1.0, 512); });
    EXPECT_EQ(failure, "The plugin crashed while loading: exited with code 1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(SandboxFaults, CrashInProcessBlockSwitchesOffWithItsReason)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    expectHealthyBlocks(client, 3);
    crashWhileProcessing(client);

    expectSilentAtOnce(client);

    const auto report = client.report();
    EXPECT_EQ(report["name"].toString(), "Vorn Test Effect");
    EXPECT_EQ(report["doing"].toString(), "processing audio");
    EXPECT_FALSE(static_cast<bool>(report["editorOpen"]));
    EXPECT_TRUE(report["exit"].toString().startsWith(signalText(SIGSEGV))) << report["exit"].toString();
    ASSERT_TRUE(report["output"].isArray());
    EXPECT_TRUE(report["output"].getArray()->contains("Vorn Test Effect: crashing as asked"))
        << juce::JSON::toString(report["output"]);
}

TEST_F(SandboxFaults, HangInProcessBlockIsSwitchedOffAtTheThirdLateBlock)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    expectHealthyBlocks(client, 2);
    hangWhileProcessing(client);

    expectSilentAtOnce(client);
    EXPECT_EQ(client.report()["exit"].toString(), "stopped answering (3 audio blocks late), switched off");
}

TEST_F(SandboxFaults, ExitInProcessBlockGivesItsExitCode)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    expectHealthyBlocks(client, 2);
    crashWhileProcessing(client, 0.6f);
    EXPECT_EQ(client.report()["exit"].toString(), "exited with code 3");
}

TEST_F(SandboxFaults, ASwitchedOffChildIsEndedWhenItsFailureIsReported)
{
    for (const float how : { 1.0f, 0.6f })
    {
        SCOPED_TRACE(how == 1.0f ? "sleeping" : "spinning");
        Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
        expectHealthyBlocks(client, 2);
        hangWhileProcessing(client, how);
        EXPECT_EQ(client.report()["exit"].toString(), "stopped answering (3 audio blocks late), switched off");
        // Nothing of it runs on, though the client lives on in its slot.
        EXPECT_TRUE(childProcesses().empty());
    }
}

TEST_F(SandboxFaults, ABlockLongerThanPreparedIsRefusedAndSwitchesOff)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    expectHealthyBlocks(client, 1);
    auto longer = ramp(1024);
    EXPECT_FALSE(client.process(longer, {}, stoppedAt(512), 48000.0));
    EXPECT_TRUE(isSilent(longer));
    EXPECT_TRUE(client.dead.load());
    EXPECT_EQ(client.report()["exit"].toString(),
              "refused a block of 1024 frames, longer than it was prepared for; switched off");
    EXPECT_TRUE(childProcesses().empty());
}

TEST_F(SandboxFaults, TheBlockAfterALateOneReachesTheChildWhole)
{
    // Block 2 takes 400 ms, past the 250 ms deadline; the child keeps up after it.
    const ScopedVariable slow("VORN_TEST_EFFECT_SLOW_BLOCK", "2:400");
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    expectHealthyBlocks(client, 2);
    auto late = ramp(512);
    EXPECT_FALSE(client.process(late, {}, stoppedAt(1024), 48000.0));
    EXPECT_TRUE(isSilent(late));
    EXPECT_EQ(client.lateBlocks.load(), 1);

    // The late answer comes while the next block waits for the shared block:
    // that block is processed as it was given, not mixed with the late one.
    juce::AudioBuffer<float> next(2, 512);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(next.getWritePointer(c), 0.25f, 512);
    ASSERT_TRUE(client.process(next, {}, stoppedAt(1536), 48000.0));
    for (int c = 0; c < 2; ++c)
    {
        const auto range = next.findMinMax(c, 0, 512);
        EXPECT_EQ(range.getStart(), 0.25f) << "channel " << c;
        EXPECT_EQ(range.getEnd(), 0.25f) << "channel " << c;
    }
    EXPECT_EQ(client.lateBlocks.load(), 0);
    EXPECT_FALSE(client.dead.load());
}

TEST_F(SandboxFaults, ChildKilledFromOutsideMidStream)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    expectHealthyBlocks(client, 4);
    killFromOutside(client);
    EXPECT_EQ(client.report()["exit"].toString(), signalText(SIGKILL));
}

TEST_F(SandboxFaults, TwentyRoundsOfCrashHangAndKillLeakNothing)
{
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
            expectHealthyBlocks(client, 1);
            crashWhileProcessing(client);
        }
        {
            Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
            expectHealthyBlocks(client, 1);
            hangWhileProcessing(client);
        }
        {
            Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
            expectHealthyBlocks(client, 1);
            killFromOutside(client);
        }
        if (HasFailure())
            break;
    }
}
} // namespace
} // namespace vorn::sandbox
