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

// "<width>x<height>" of the first window whose title holds `title`, as the window system sees it.
std::string windowSize(const std::string& title)
{
    std::istringstream lines(windows("list"));
    std::string id;
    std::string size;
    std::string rest;
    while (lines >> id >> size && std::getline(lines, rest))
        if (rest.find(title) != std::string::npos)
            return size;
    return {};
}

std::string sizeOf(const juce::var& answer)
{
    return answer["width"].toString().toStdString() + "x" + answer["height"].toString().toStdString();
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
constexpr const char* lateTitle = "Vorn Late Latency";

// The window tool closing the next `count` windows titled `title` the moment
// each is mapped; started and listening when the constructor returns.
class CloseOnMap
{
public:
    CloseOnMap(const std::string& title, int count)
    {
        const auto command = "DISPLAY=" + displayName() + " " + VORN_X_WINDOWS + " close-on-map '" + title + "' " +
                             std::to_string(count) + " 120";
        pipe = ::popen(command.c_str(), "r");
        char line[64] = {};
        listening = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr && std::string(line) == "watching\n";
    }
    ~CloseOnMap()
    {
        if (pipe != nullptr)
            ::pclose(pipe);
    }
    CloseOnMap(const CloseOnMap&) = delete;
    CloseOnMap& operator=(const CloseOnMap&) = delete;

    // True once the tool has closed its windows (false when its time ran out).
    bool finished()
    {
        const int status = ::pclose(pipe);
        pipe = nullptr;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool listening = false;

private:
    FILE* pipe = nullptr;
};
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

    // By command: the reply gives the window's size, "editorOpened" comes for
    // a new window only, and "closeEditor" closes it as its close button does.
    const auto opened = ask(*host, R"({"cmd": "editor", "slot": "fx"})", "open");
    EXPECT_EQ(show(opened), R"({"event": "reply", "reply": "open", "ok": true, "width": 360, "height": 180})");
    ASSERT_TRUE(waitForWindows(effectTitle, 1));
    EXPECT_EQ(windowSize(effectTitle), "360x180");
    EXPECT_EQ(sizeOf(ask(*host, R"({"cmd": "editor", "slot": "fx"})", "raise")), "360x180");
    EXPECT_EQ(show(ask(*host, R"({"cmd": "closeEditor", "slot": "fx"})", "close")), R"({"event": "reply", "reply": "close", "ok": true})");
    const auto closedByCommand = host->waitForEvent("editorClosed");
    ASSERT_FALSE(closedByCommand.isVoid());
    EXPECT_EQ(closedByCommand["slot"].toString(), "fx");
    EXPECT_TRUE(waitForWindows(effectTitle, 0));
    EXPECT_EQ(ask(*host, R"({"cmd": "closeEditor", "slot": "fx"})", "again")["error"].toString(), "The slot's editor window is not open");

    // Opens a new window; the end of the session closes it without an event.
    host->send(R"({"cmd": "editor", "slot": "fx"})");
    ASSERT_TRUE(waitForWindows(effectTitle, 1));
    host->send(R"({"cmd": "quit"})");
    expectStopped(*host, false);
    EXPECT_EQ(host->eventsNamed("editorClosed").size(), 2u);
    const auto openedEvents = host->eventsNamed("editorOpened");
    ASSERT_EQ(openedEvents.size(), 3u);
    EXPECT_EQ(show(openedEvents[1]), R"({"event": "editorOpened", "slot": "fx", "width": 360, "height": 180})");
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

TEST(SessionEditors, ACloseRequestTheMomentAWindowIsMappedClosesIt)
{
    // Every time, in this process and in a sandbox: the window manager's
    // close arrives while the window may still be drawing.
    constexpr int rounds = 6;
    for (const bool sandboxed : { false, true })
    {
        SCOPED_TRACE(sandboxed ? "sandboxed" : "in process");
        TempDir folder;
        auto host = startSession(folder);
        ASSERT_NE(host, nullptr);
        const auto slot = std::string(R"({"cmd": "slot", "slot": "late", "sandbox": )") + (sandboxed ? "true" : "false") +
                          R"(, "pluginPath": )" + jsonString(VORN_TEST_LATENCY_VST3) + "}";
        ASSERT_EQ(ask(*host, slot, "slot", 90.0)["ok"], juce::var(true));
        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE(round);
            CloseOnMap closer(lateTitle, 1);
            ASSERT_TRUE(closer.listening);
            host->send(R"({"cmd": "editor", "slot": "late"})");
            EXPECT_TRUE(closer.finished()) << "the window never showed";
            EXPECT_FALSE(host->waitForEvent("editorClosed", 30.0).isVoid()) << "the close request was lost";
            EXPECT_TRUE(waitForWindows(lateTitle, 0)) << windows("list");
        }
        expectStopped(*host);
        EXPECT_EQ(host->eventsNamed("editorClosed").size(), static_cast<std::size_t>(rounds));
    }
}

TEST(SessionEditors, AReplacedSlotKeepsItsWindowUntilItsInstanceIsReleased)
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

    // The mix is read again with the new instance; the old one, and its
    // window, go once no block can use it any more, without an event.
    ASSERT_EQ(ask(*host, multi, 3)["ok"], juce::var(true));
    EXPECT_TRUE(waitForWindows(multiTitle, 0)) << windows("list");
    // The new instance has a window of its own, which reports under the name.
    host->send(R"({"cmd": "editor", "slot": "m"})");
    ASSERT_TRUE(waitForWindows(multiTitle, 1)) << windows("list");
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

    // By command: the sandbox's window size in the reply and in
    // "editorOpened", and "closeEditor" closes it with "editorClosed".
    const auto opened = ask(*host, R"({"cmd": "editor", "slot": "synth"})", "open");
    ASSERT_EQ(opened["ok"], juce::var(true)) << show(opened);
    EXPECT_EQ(memberNames(opened), (std::vector<std::string> { "event", "reply", "ok", "width", "height" }));
    ASSERT_TRUE(waitForWindows(instrumentTitle, 1));
    EXPECT_EQ(windowSize(instrumentTitle), sizeOf(opened));
    // Written just before the reply.
    const auto openedEvents = host->eventsNamed("editorOpened");
    ASSERT_EQ(openedEvents.size(), 2u);
    const auto openedEvent = openedEvents.back();
    EXPECT_EQ(openedEvent["slot"].toString(), "synth");
    EXPECT_EQ(sizeOf(openedEvent), sizeOf(opened));
    EXPECT_EQ(show(ask(*host, R"({"cmd": "closeEditor", "slot": "synth"})", "close")), R"({"event": "reply", "reply": "close", "ok": true})");
    const auto closedByCommand = host->waitForEvent("editorClosed");
    ASSERT_FALSE(closedByCommand.isVoid());
    EXPECT_EQ(closedByCommand["slot"].toString(), "synth");
    EXPECT_TRUE(waitForWindows(instrumentTitle, 0));

    // The end of the session closes a sandbox's window without an event.
    host->send(R"({"cmd": "editor", "slot": "synth"})");
    ASSERT_TRUE(waitForWindows(instrumentTitle, 1));
    expectStopped(*host);
    EXPECT_EQ(host->eventsNamed("editorClosed").size(), 2u);
    EXPECT_EQ(host->eventsNamed("editorOpened").size(), 3u);
    EXPECT_TRUE(waitForWindows(instrumentTitle, 0));
}
} // namespace vorn::test
