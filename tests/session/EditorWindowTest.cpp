// Editor windows of in-process slots on a virtual display: opened by
// "editor", closed through the window system, reported once.
#include "SessionHarness.h"

#include "SampleFiles.h"

#include <cstdio>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace vorn::test
{
namespace
{
std::string displayName()
{
    const auto text = readText(std::filesystem::path(VORN_SESSION_DISPLAY) / "display");
    return text.substr(0, text.find('\n'));
}

// Runs the window tool on the test display; its standard output.
std::string windows(const std::string& arguments, int* status = nullptr)
{
    const auto command = "DISPLAY=" + displayName() + " " + VORN_X_WINDOWS + " " + arguments;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        const int result = ::pclose(pipe);
        if (status != nullptr)
            *status = WEXITSTATUS(result);
    }
    return output;
}

// Lines of the window list whose title holds `title`.
int windowsTitled(const std::string& title)
{
    int count = 0;
    std::istringstream lines(windows("list"));
    std::string line;
    while (std::getline(lines, line))
        if (line.find(title) != std::string::npos)
            ++count;
    return count;
}

bool waitForWindows(const std::string& title, int count)
{
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        if (windowsTitled(title) == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Windows are titled by plug-in name; each test shows another plug-in, so
// tests running at the same time never touch each other's windows.
constexpr const char* effectTitle = "Vorn Test Effect";
constexpr const char* multiTitle = "Vorn Multi Gain";
constexpr const char* instrumentTitle = "Vorn Test Instrument";
constexpr const char* unrulyTitle = "Vorn Unruly";
} // namespace

TEST(SessionEditors, ClosingTheWindowReportsTheSlotOnceAndOpensAgain)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(ask(*host, testEffectSlot("fx", R"("parameters": [{"index": 0, "value": 0.75}])"), "slot")["ok"], juce::var(true));

    host->send(R"({"cmd": "editor", "slot": "fx"})");
    host->send(R"({"cmd": "editor", "slot": "fx"})");
    ASSERT_TRUE(waitForWindows(effectTitle, 1)) << windows("list");
    ASSERT_FALSE(ask(*host, R"({"cmd": "devices"})", "alive").isVoid());
    EXPECT_EQ(windowsTitled(effectTitle), 1) << "a second \"editor\" raises the same window";

    int status = -1;
    windows(std::string("close '") + effectTitle + "'", &status);
    EXPECT_EQ(status, 0);
    const auto closed = host->waitForEvent("editorClosed");
    ASSERT_FALSE(closed.isVoid());
    EXPECT_EQ(closed["slot"].toString(), "fx");
    ASSERT_EQ(closed["parameters"].size(), 8);
    EXPECT_NEAR(static_cast<double>(closed["parameters"][0]["value"]), 0.75, 1e-6);
    EXPECT_TRUE(waitForWindows(effectTitle, 0));

    // Opens a new window; the end of the session closes it without an event.
    host->send(R"({"cmd": "editor", "slot": "fx"})");
    ASSERT_TRUE(waitForWindows(effectTitle, 1));
    host->send(R"({"cmd": "quit"})");
    expectStopped(*host, false);
    EXPECT_EQ(host->eventsNamed("editorClosed").size(), 1u);
    EXPECT_EQ(windowsTitled(effectTitle), 0);
}

TEST(SessionEditors, OneEditorCommandAndOneCloseRequestAreEnough)
{
    // The plug-in's own editor, shown once and closed at the window system's
    // first request, in this process and in a sandbox. Titled apart from the
    // other tests' windows by the unruly effect's name.
    for (const bool sandboxed : { false, true })
    {
        SCOPED_TRACE(sandboxed ? "sandboxed" : "in process");
        TempDir folder;
        auto host = startSession(folder);
        ASSERT_NE(host, nullptr);
        const auto slot = std::string(R"({"cmd": "slot", "slot": "u", "sandbox": )") + (sandboxed ? "true" : "false") +
                          R"(, "pluginPath": )" + jsonString(VORN_TEST_UNRULY_VST3) + "}";
        ASSERT_EQ(ask(*host, slot, "slot", 90.0)["ok"], juce::var(true));
        host->send(R"({"cmd": "editor", "slot": "u"})");
        ASSERT_TRUE(waitForWindows(unrulyTitle, 1)) << windows("list");
        int status = -1;
        windows(std::string("close '") + unrulyTitle + "'", &status);
        EXPECT_EQ(status, 0);
        const auto closed = host->waitForEvent("editorClosed");
        ASSERT_FALSE(closed.isVoid());
        EXPECT_EQ(closed["slot"].toString(), "u");
        EXPECT_TRUE(waitForWindows(unrulyTitle, 0)) << windows("list");
        expectStopped(*host);
        EXPECT_EQ(host->eventsNamed("editorClosed").size(), 1u);
    }
}

TEST(SessionEditors, AReplacedSlotKeepsItsWindowWhileAMixUsesIt)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    const auto multi = R"({"cmd": "slot", "slot": "m", "sandbox": false, "pluginPath": )" + jsonString(VORN_TEST_MULTI_VST3) + "}";
    ASSERT_EQ(ask(*host, multi, 1)["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 0,
                             "tracks": [{"gain": 1, "pan": 0, "audible": true, "chain": ["m"]}]})", 2)["missing"], juce::var(0));
    host->send(R"({"cmd": "editor", "slot": "m"})");
    ASSERT_TRUE(waitForWindows(multiTitle, 1)) << windows("list");

    // The mix still holds the old slot, so its window stays; closing it
    // reports under the slot's name.
    ASSERT_EQ(ask(*host, multi, 3)["ok"], juce::var(true));
    ASSERT_FALSE(ask(*host, R"({"cmd": "devices"})", 4).isVoid());
    EXPECT_EQ(windowsTitled(multiTitle), 1);
    windows(std::string("close '") + multiTitle + "'");
    const auto closed = host->waitForEvent("editorClosed");
    ASSERT_FALSE(closed.isVoid());
    EXPECT_EQ(closed["slot"].toString(), "m");
    EXPECT_EQ(closed["parameters"].size(), 1);
    EXPECT_TRUE(waitForWindows(multiTitle, 0));
    expectStopped(*host);
    EXPECT_EQ(host->eventsNamed("editorClosed").size(), 1u);
}

TEST(SessionEditors, ASandboxShowsTheEditorAndTheSessionForwardsItsClosing)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    const auto slot = R"({"cmd": "slot", "slot": "synth", "pluginPath": )" + jsonString(VORN_TEST_INSTRUMENT_VST3) + "}";
    ASSERT_EQ(ask(*host, slot, 1, 90.0)["ok"], juce::var(true));
    host->send(R"({"cmd": "editor", "slot": "synth"})");
    ASSERT_TRUE(waitForWindows(instrumentTitle, 1)) << windows("list");
    EXPECT_TRUE(host->eventsNamed("editorClosed").empty());

    windows(std::string("close '") + instrumentTitle + "'");
    const auto closed = host->waitForEvent("editorClosed");
    ASSERT_FALSE(closed.isVoid());
    EXPECT_EQ(closed["slot"].toString(), "synth");
    EXPECT_TRUE(closed["parameters"].isArray());
    EXPECT_GT(closed["parameters"].size(), 1);
    EXPECT_TRUE(waitForWindows(instrumentTitle, 0));

    // The end of the session closes a sandbox's window without an event.
    host->send(R"({"cmd": "editor", "slot": "synth"})");
    ASSERT_TRUE(waitForWindows(instrumentTitle, 1));
    expectStopped(*host);
    EXPECT_EQ(host->eventsNamed("editorClosed").size(), 1u);
    EXPECT_TRUE(waitForWindows(instrumentTitle, 0));
}
} // namespace vorn::test
