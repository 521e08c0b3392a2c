// A sound server that stops taking data (suspended, stopped, or too loaded to
// keep its cycles) holds the audio thread in a write on the device. Closing
// the device then, as every way of ending the session and "setDevice" do,
// must neither crash nor lose the result line.
#include "SessionHarness.h"

#include "SampleFiles.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include <unistd.h>

namespace vorn::test
{
namespace
{
namespace fs = std::filesystem;

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (const char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// A jackd server of the test's own (the shared ones must keep running for the
// other tests), which the test freezes with SIGSTOP as a hung server would be.
class PrivateAudioServer
{
public:
    explicit PrivateAudioServer(fs::path where) : folder(std::move(where))
    {
        static int count = 0;
        const auto name = "vorn_stalled_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
        const auto command = "sh " + quoted(VORN_VIRTUAL_AUDIO) + " start " + quoted(folder.string()) + " " + name +
                             " 48000 converting";
        if (std::system(command.c_str()) == 0)
            pid = std::atoi(readText(folder / "jackd.pid").c_str());
    }

    ~PrivateAudioServer()
    {
        if (pid <= 0)
            return;
        thaw();
        std::system(("sh " + quoted(VORN_VIRTUAL_AUDIO) + " stop " + quoted(folder.string())).c_str());
    }

    PrivateAudioServer(const PrivateAudioServer&) = delete;
    PrivateAudioServer& operator=(const PrivateAudioServer&) = delete;

    bool running() const { return pid > 0; }
    const fs::path& path() const { return folder; }
    void freeze() { ::kill(pid, SIGSTOP); }
    void thaw() { ::kill(pid, SIGCONT); }

private:
    fs::path folder;
    int pid = 0;
};

void waitSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
} // namespace

TEST(StalledDevice, TheDeviceClosesWhileTheAudioThreadIsBlockedInAWrite)
{
    struct Case
    {
        const char* ending;
        std::function<void(LiveJob&)> end; // starts closing the device
        bool reopens;                       // the session goes on with the device open again
    };
    const Case cases[] = {
        { "quit", [](LiveJob& host) { host.send(R"({"cmd": "quit"})"); }, false },
        { "end of input", [](LiveJob& host) { host.closeInput(); }, false },
        { "SIGTERM", [](LiveJob& host) { ::kill(host.pid(), SIGTERM); }, false },
        { "setDevice",
          [](LiveJob& host) { host.send(R"({"cmd": "setDevice", "type": "ALSA", "bufferSize": 1024, "reply": "reopen"})"); },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ending);
        TempDir folder;
        PrivateAudioServer server(folder / "audio");
        ASSERT_TRUE(server.running());
        auto host = startSession(folder, liveOptions(server.path().string()));
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
        ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000), "mix")["missing"], juce::var(0));
        host->send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
        ASSERT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid());

        // The audio thread waits at most 2 s for room on the device before it
        // writes; after that it is blocked in the write for as long as the
        // server stays frozen.
        server.freeze();
        waitSeconds(3.0);
        c.end(*host);
        waitSeconds(1.5);
        server.thaw();

        if (c.reopens)
        {
            const auto reopened = answerTo(*host, "reopen", 60.0);
            ASSERT_EQ(reopened["ok"], juce::var(true)) << show(reopened);
            EXPECT_EQ(static_cast<int>(reopened["devices"]["current"]["bufferSize"]), 1024) << show(reopened);
            host->skipReceived();
            EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid())
                << "still playing on the reopened device";
            host->send(R"({"cmd": "quit"})");
        }
        const auto run = host->finish(60.0, false);
        const auto errors = run.err.substr(0, 3000);
        EXPECT_EQ(run.signal, 0) << errors;
        EXPECT_EQ(run.exitStatus, 0) << errors;
        EXPECT_EQ(show(run.result()), R"({"ok": true, "engine": "stopped"})") << errors;
        EXPECT_EQ(run.err.find("killing thread by force"), std::string::npos) << "the audio thread left the device by itself";
    }
}
} // namespace vorn::test
