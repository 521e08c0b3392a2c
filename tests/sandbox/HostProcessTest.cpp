// The "sandbox" action run as the real binary, with this test as its parent:
// opening the named objects, announcing the load, and every command.
#include "HostProcess.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "app/OutputLines.h"
#include "hosting/PluginReference.h"
#include "hosting/SelectedPlugin.h"
#include "sandbox/protocol/SharedObjects.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vorn::sandbox
{
namespace
{
using namespace vorn::test;

// Builds the request document for one host run. `extra` is pasted in straight after the plug-in
// path and before the closing brace, so text passed there must start with its own comma, as in `,
// "key": true`.
std::string sandboxRequest(const SandboxNames& names, const std::string& plugin, const std::string& extra = "")
{
    return R"({"action": "sandbox", "mapping": )" + jsonString(names.mapping.toStdString()) + R"(, "go": )" +
           jsonString(names.go.toStdString()) + R"(, "done": )" + jsonString(names.done.toStdString()) +
           R"(, "sampleRate": 48000, "block": 512, "pluginPath": )" + jsonString(plugin) + extra + "}";
}

// The parent's side of one sandbox: the three named objects.
struct Parent
{
    // With `true` the objects are created rather than looked up, and the block is initialised
    // before a test starts a host on it.
    Parent() : region(names.mapping, true), go(names.go, true), done(names.done, true) { initialise(region.block()); }

    // Must stay the first member: members are constructed in declaration order, and the three
    // below take their names from it.
    SandboxNames names = SandboxNames::next();
    Region region;
    Signal go;
    Signal done;
};

// Both runs use the same names, so the second differs from the first only by the shared memory
// that now exists. The changed error shows that the host looks for the memory before the events.
TEST(SandboxHost, MissingNamedObjectsEndTheActionWithoutAnnouncement)
{
    TempDir dir;
    const auto names = SandboxNames::next();
    auto run = runHost(dir.path(), sandboxRequest(names, VORN_TEST_EFFECT_VST3));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.result()["error"].toString(), "Sandbox shared memory not found");
    EXPECT_TRUE(run.linesWithPrefix("@@sbx ").empty()) << run.out;

    Region region(names.mapping, true);
    run = runHost(dir.path(), sandboxRequest(names, VORN_TEST_EFFECT_VST3));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.result()["error"].toString(), "Sandbox events not found");
    EXPECT_TRUE(run.linesWithPrefix("@@sbx ").empty()) << run.out;
}

// The object is made by hand to give it a size of its own, and both signals exist, so its size is
// all that is left to refuse.
TEST(SandboxHost, AnObjectSmallerThanTheBlockIsRefusedNotMapped)
{
    TempDir dir;
    const auto names = SandboxNames::next();
    // O_EXCL makes the call fail if the name is already taken, so an object left by something else
    // is not reused.
    const int object = shm_open(names.mapping.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(object, 0);
    ASSERT_EQ(ftruncate(object, 4096), 0);
    // Closing the descriptor leaves the named object in place for the host to open; it lasts until
    // shm_unlink.
    close(object);
    Signal go(names.go, true);
    Signal done(names.done, true);
    const auto run = runHost(dir.path(), sandboxRequest(names, VORN_TEST_EFFECT_VST3));
    shm_unlink(names.mapping.toRawUTF8());
    // Touching mapped pages beyond the end of the object would raise SIGBUS, so an end without a
    // signal tells a refusal from a crash.
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.result()["error"].toString(), "Sandbox shared memory is smaller than the shared block");
}

// All the objects can be opened here, so the failure is announced in a "ready" line with exit
// status 0, where missing objects give status 1 and no line.
TEST(SandboxHost, ABlockOfAnotherLayoutVersionIsRefused)
{
    TempDir dir;
    Parent parent;
    parent.region.block().version = kWireVersion + 1;
    const auto run = runHost(dir.path(), sandboxRequest(parent.names, VORN_TEST_EFFECT_VST3));
    EXPECT_EQ(run.exitStatus, 0);
    const auto lines = run.linesWithPrefix("@@sbx ");
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const auto expected = "The shared block has version " + std::to_string(kWireVersion + 1) + ", this sandbox reads version "
                          + std::to_string(kWireVersion);
    // The expected text goes through the same JSON writer as a message line, so the comparison
    // covers key order and spacing as well as the values.
    EXPECT_EQ(lines[0], toJsonLine(juce::JSON::parse(R"({"event": "ready", "ok": false, "error": )" +
                                                     jsonString(expected) + "}"))
                            .toStdString());
}

// The expected error comes from loading the same request in this process. Should that load
// succeed, "no failure" stays in place and the comparison below fails.
TEST(SandboxHost, PluginThatCannotLoadIsAnnouncedOnce)
{
    TempDir dir;
    Parent parent;
    const auto request = sandboxRequest(parent.names, "/nonexistent/Missing.vst3");
    std::string expected = "no failure";
    try
    {
        SelectedPlugin selection(readPluginReference(juce::JSON::parse(juce::String(request))));
    }
    catch (const std::exception& error)
    {
        expected = error.what();
    }
    const auto run = runHost(dir.path(), request);
    EXPECT_EQ(run.exitStatus, 0);
    const auto lines = run.linesWithPrefix("@@sbx ");
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0], toJsonLine(juce::JSON::parse(R"({"event": "ready", "ok": false, "error": )" +
                                                     jsonString(expected) + "}"))
                            .toStdString());
    EXPECT_EQ(juce::JSON::toString(run.result(), true), R"({"ok": false})");
}

// Of the thirteen input lines only five are answered, which with "ready" makes six. A command
// without "reply" is answered only if it is "parameters"; unreadable lines, the unknown command
// and the bad index without "reply" leave no line.
TEST(SandboxHost, AnswersEveryCommandAndStopsAtTheEndOfInput)
{
    TempDir dir;
    Parent parent;
    const auto state = (dir / "s.state").string();
    HostOptions options;
    options.standardInput =
        "not json\n"
        "[1, 2]\n"
        R"({"cmd": "unknown", "reply": 3})" "\n"
        R"({"cmd": "parameters"})" "\n"
        R"({"cmd": "param", "index": 8, "value": 1, "reply": 4})" "\n"
        R"({"cmd": "param", "index": 8, "value": 1})" "\n"
        R"({"cmd": "param", "index": 0, "value": 0.5})" "\n"
        R"({"cmd": "prepare", "sampleRate": 1, "block": 512, "reply": "p"})" "\n"
        R"({"cmd": "prepare", "sampleRate": 44100, "block": 256})" "\n"
        R"({"cmd": "release"})" "\n"
        R"({"cmd": "saveState", "path": )" + jsonString(state) + R"(, "reply": 7})" "\n"
        R"({"cmd": "saveState", "path": "/nonexistent-folder/x.state", "reply": 7})" "\n"
        R"({"cmd": "closeEditor"})" "\n";
    const auto run = runHost(dir.path(), sandboxRequest(parent.names, VORN_TEST_EFFECT_VST3), options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(juce::JSON::toString(run.result(), true), R"({"ok": true, "sandbox": "stopped"})");

    const auto lines = run.linesWithPrefix("@@sbx ");
    ASSERT_EQ(lines.size(), 6u) << run.out;
    const auto ready = juce::JSON::parse(juce::String(lines[0]));
    // Properties keep their order, so this pins "latency" as the sixth key of the announcement.
    EXPECT_EQ(ready.getDynamicObject()->getProperties().getName(5).toString(), "latency");
    EXPECT_EQ(juce::JSON::toString(ready["event"]), "\"ready\"");
    EXPECT_TRUE(static_cast<bool>(ready["ok"]));
    EXPECT_FALSE(static_cast<bool>(ready["isInstrument"]));
    EXPECT_EQ(ready["name"].toString(), "Vorn Test Effect");
    EXPECT_EQ(ready["parameters"].size(), 8);

    const auto parameters = juce::JSON::parse(juce::String(lines[1]));
    EXPECT_TRUE(parameters["reply"].isVoid());
    // Looking up an absent key also gives void, so this check is what tells a null "reply" from a
    // missing one.
    EXPECT_TRUE(parameters.getDynamicObject()->hasProperty("reply"));
    // Still 1.0, because "parameters" was read before the change to 0.5; the save further down
    // reports 0.5, so commands take effect in input order.
    EXPECT_EQ(static_cast<double>(parameters["parameters"][0]["value"]), 1.0);

    const auto range = juce::JSON::parse(juce::String(lines[2]));
    EXPECT_EQ(range["reply"].toString(), "4");
    EXPECT_EQ(range["error"].toString(), "Out-of-range/nonfinite number: index");

    const auto prepare = juce::JSON::parse(juce::String(lines[3]));
    EXPECT_EQ(prepare["reply"].toString(), "p");
    EXPECT_FALSE(static_cast<bool>(prepare["ok"]));
    EXPECT_EQ(prepare["error"].toString(), "Out-of-range/nonfinite number: sampleRate");

    const auto saved = juce::JSON::parse(juce::String(lines[4]));
    EXPECT_EQ(static_cast<int>(saved["reply"]), 7);
    EXPECT_TRUE(static_cast<bool>(saved["ok"]));
    EXPECT_FLOAT_EQ(static_cast<float>(saved["parameters"][0]["value"]), 0.5f);
    EXPECT_TRUE(std::filesystem::exists(state));
    // Both saves carry reply 7, so only their order tells them apart. Just the start of the line
    // is compared, leaving the wording of the error open.
    EXPECT_EQ(lines[5].rfind(R"({"reply": 7, "ok": false, "error": )", 0), 0u) << lines[5];
}

// The "parameters" command after "quit" would add a second line if it were run, so a count of one
// leaves only the announcement.
TEST(SandboxHost, QuitDropsTheRestOfTheBatch)
{
    TempDir dir;
    Parent parent;
    HostOptions options;
    options.standardInput = R"({"cmd": "quit"})" "\n" R"({"cmd": "parameters", "reply": 1})" "\n";
    const auto run = runHost(dir.path(), sandboxRequest(parent.names, VORN_TEST_EFFECT_VST3), options);
    EXPECT_EQ(juce::JSON::toString(run.result(), true), R"({"ok": true, "sandbox": "stopped"})");
    EXPECT_EQ(run.linesWithPrefix("@@sbx ").size(), 1u) << run.out;
}
} // namespace
} // namespace vorn::sandbox
