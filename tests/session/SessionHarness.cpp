/*
 * Builds the JSON commands that the session tests send, starts engine sessions through LiveJob and
 * picks out the events that come back. A test normally starts with startSession, which returns
 * once "ready" has come, loads assets and slots before the mix that names them, and ends with
 * expectStopped. In between, ask tags a command and waits for the answer with that tag, while the
 * level helpers turn a condition on peaks into a match to wait on. JackRecording stands apart: it
 * runs a recorder as a child process and reads its file when that process has ended.
 */
#include "SessionHarness.h"

#include "SampleFiles.h"
#include "app/Json.h"
#include "app/JsonWriter.h"

#include <cmath>

namespace vorn::test
{
HostOptions liveOptions(const std::string& audioFolder)
{
    HostOptions options;
    options.environment = environmentFile(std::filesystem::path(audioFolder) / "env");
    const auto display = readText(std::filesystem::path(VORN_SESSION_DISPLAY) / "display");
    // Takes the first line only: ":5\n" gives ":5". Without a line break find returns npos and the
    // whole text is used; an empty text adds no DISPLAY.
    if (!display.empty())
        options.environment.emplace_back("DISPLAY", display.substr(0, display.find('\n')));
    return options;
}

std::unique_ptr<LiveJob> startSession(const TempDir& folder, const HostOptions& options)
{
    auto host = std::make_unique<LiveJob>(folder.path(), R"({"action": "engine"})", options);
    const auto ready = host->waitForEvent("ready", 30.0);
    // The session is finished here just to collect its output for the failure message. Callers get
    // null and have to check for it before going on.
    if (ready.isVoid())
    {
        const auto run = host->finish(5.0);
        ADD_FAILURE() << "no ready event; output:\n" << run.out << "\nerrors:\n" << run.err;
        return nullptr;
    }
    return host;
}

std::string sineAsset(const TempDir& folder, int id, std::int64_t frames, double frequency, double rate,
                      float amplitude)
{
    // Planar layout: with 4800 frames the left channel fills floats 0 to 4799 and the right one
    // 4800 to 9599.
    std::vector<float> samples(static_cast<std::size_t>(frames * 2));
    for (std::int64_t i = 0; i < frames; ++i)
    {
        // The phase is computed from the frame index in double, so no rounding error builds up
        // over a long asset.
        const auto value = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
        samples[static_cast<std::size_t>(i)] = value;
        samples[static_cast<std::size_t>(frames + i)] = value;
    }
    // The id is part of the name, so assets with different ids can share a folder; using an id
    // again overwrites its file.
    const auto file = folder / ("asset" + std::to_string(id) + ".raw");
    writeFloats(file, samples);
    return R"({"cmd": "asset", "id": )" + std::to_string(id) + R"(, "channels": 2, "frames": )" +
           std::to_string(frames) + R"(, "path": )" + jsonString(file.string()) + "}";
}

std::string toneMix(const std::vector<int>& assets, std::int64_t length, const std::string& chain,
                    const std::string& extra)
{
    // Ids may repeat: { 1, 1, 1, 1 } makes four tracks of one asset. An empty list makes a mix
    // without tracks.
    std::string tracks;
    for (const auto id : assets)
    {
        if (!tracks.empty())
            tracks += ", ";
        tracks += R"({"clips": [{"asset": )" + std::to_string(id) + R"(, "start": 0, "offset": 0, "length": )" +
                  std::to_string(length) + R"(, "fadeIn": 0, "fadeOut": 0, "gain": 1}], "gain": 1, "pan": 0,
                  "audible": true, "chain": )" + chain + "}";
    }
    return R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": )" +
           std::to_string(length) + R"(, "tracks": [)" + tracks + "]" + (extra.empty() ? "" : ", " + extra) + "}";
}

juce::var answerTo(LiveJob& host, const juce::var& tag, double seconds)
{
    // An event without "reply" reads as void there, so without the hasProperty test a void tag
    // would match it. Capturing the tag by reference is fine because the match is used only during
    // this call.
    return host.waitFor([&tag](const juce::var& event) { return event.hasProperty("reply") && event["reply"] == tag; },
                        seconds);
}

juce::var ask(LiveJob& host, const std::string& command, const juce::var& tag, double seconds)
{
    auto parsed = parseObjectLine(command);
    if (parsed.getDynamicObject() == nullptr)
    {
        ADD_FAILURE() << "not a JSON object: " << command;
        return {};
    }
    // Replaces a "reply" already in the command. What is sent is the object written out again, not
    // the caller's text, so tests of malformed lines must use send directly.
    parsed.getDynamicObject()->setProperty("reply", tag);
    host.send(show(parsed));
    return answerTo(host, tag, seconds);
}

std::string show(const juce::var& value)
{
    return toJsonLine(value).toStdString();
}

std::vector<std::string> memberNames(const juce::var& value)
{
    std::vector<std::string> names;
    if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            names.push_back(member.name.toString().toStdString());
    return names;
}

HostRun expectStopped(LiveJob& host, bool closeInput, double seconds)
{
    auto run = host.finish(seconds, closeInput);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(show(run.result()), R"({"ok": true, "engine": "stopped"})") << run.out;
    return run;
}

LiveJob::Match levelsWhere(std::function<bool(const juce::var&)> test)
{
    // The test is captured by value because the returned match outlives this call. It runs only on
    // "levels" events, so it may read their members unchecked.
    return [test](const juce::var& event) { return event["event"] == juce::var("levels") && test(event); };
}

double trackPeak(const juce::var& levels, int track)
{
    // The event must have an entry for this track; the index is not checked here.
    return static_cast<double>(levels["tracks"][track][0]);
}

double masterPeak(const juce::var& levels)
{
    return static_cast<double>(levels["master"][0]);
}

juce::var levelsNear(LiveJob& host, int track, double value)
{
    return host.waitFor(levelsWhere([track, value](const juce::var& e) { return std::abs(trackPeak(e, track) - value) < 0.01; }));
}

std::string testEffectSlot(const std::string& slot, const std::string& extra)
{
    return R"({"cmd": "slot", "slot": ")" + slot + R"(", "sandbox": false, "pluginPath": )" +
           jsonString(VORN_TEST_EFFECT_VST3) + (extra.empty() ? "" : ", " + extra) + "}";
}
} // namespace vorn::test

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::test
{
JackRecording::JackRecording(const std::string& server, double seconds, std::filesystem::path output)
    : file(std::move(output))
{
    int pipeEnds[2];
    // On this return child stays -1 and started false, so ready() reports the failure and the
    // destructor has no process to end.
    if (::pipe(pipeEnds) != 0)
        return;
    const auto duration = std::to_string(seconds);
    // If fork fails, child is -1 as well; with the write end closed below, the read then meets the
    // end of the pipe and started stays false.
    child = ::fork();
    if (child == 0)
    {
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        ::execl(VORN_JACK_RECORD, VORN_JACK_RECORD, server.c_str(), duration.c_str(), file.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // Ready once it prints "recording".
    std::string text;
    // The text is gathered over several reads, as the word may arrive split, such as "reco" and
    // then "rding". A recorder that exits early ends the loop, because the parent has closed its
    // own write end.
    char buffer[256];
    ssize_t count;
    while (text.find("recording") == std::string::npos && (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(pipeEnds[0]);
    started = text.find("recording") != std::string::npos;
}

JackRecording::~JackRecording()
{
    // Only a recorder that left() has not waited for is killed; waitpid then collects it so that
    // no zombie remains.
    if (child > 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

std::vector<float> JackRecording::left()
{
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    // The process has been collected and its number may be given out again, so the destructor must
    // not send a signal to it.
    child = -1;
    const auto interleaved = readFloats(file);
    std::vector<float> channel;
    // Takes the first sample of each stereo pair. The bound i + 1 drops an incomplete last pair: 5
    // floats give samples 0 and 2.
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2)
        channel.push_back(interleaved[i]);
    return channel;
}
} // namespace vorn::test
