// The session loop: start-up events, lines that are not commands, answers
// that echo "reply", and the two ways a session ends.
#include "SessionHarness.h"

#include "SampleFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <thread>

namespace vorn::test
{
namespace
{
// Threads of process `pid` named `name`.
int threadsNamed(int pid, const std::string& name)
{
    int count = 0;
    // With the error code the iterator does not throw when the process is gone; the loop then sees
    // no entries and the count is 0.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    {
        // The kernel gives a thread's name in "comm", at most 15 characters long, so longer names
        // would never match. A thread that ends in between leaves the line empty and is not
        // counted.
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        count += line == name ? 1 : 0;
    }
    return count;
}
} // namespace

// "threads" asks for more threads than the cores the process may use: the
// session takes one per core it was given (the device's own thread
// included), whatever the machine has.
TEST(SessionLoop, ThreadsAreCappedToTheCoresTheProcessMayUse)
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (const int given : { 1, 2 })
    {
        // Two cores cannot be given on a machine with one. hardware_concurrency may also return 0
        // when the number is unknown, and then both cases are skipped.
        if (given > cores)
            continue;
        SCOPED_TRACE(std::to_string(given) + " cores");
        TempDir folder;
        // Keeps the thread's own mask, both to choose cores from and to put back after the start.
        cpu_set_t mine;
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        cpu_set_t few;
        CPU_ZERO(&few);
        // Picks the first cores this process may use, not simply cores 0 and 1, which may be
        // closed to it. With cores 2, 3 and 5 allowed and two to give, the session gets 2 and 3.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < given; ++cpu)
            if (CPU_ISSET(cpu, &mine))
            {
                CPU_SET(cpu, &few);
                ++taken;
            }
        // The session inherits the affinity of the thread that starts it.
        ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
        // Starts the job directly instead of through startSession, which would wait for "ready"
        // with the narrow mask still set on this thread.
        LiveJob host(folder.path(), R"({"action": "engine", "threads": 64})", liveOptions());
        // Restored at once, so that the test runs on its usual cores and the next round reads the
        // full mask again.
        sched_setaffinity(0, sizeof mine, &mine);
        ASSERT_FALSE(host.waitForEvent("ready", 30.0).isVoid());
        ASSERT_EQ(ask(host, sineAsset(folder, 1, 48000, 440.0), "asset")["ok"], juce::var(true));
        ASSERT_EQ(ask(host, toneMix({ 1, 1, 1, 1 }, 48000), "mix")["missing"], juce::var(0));
        host.send(R"({"cmd": "play", "from": 0, "loop": [0, 48000]})");
        // Track 3 is the last of the four, so the whole mix is sounding when the threads are
        // counted.
        EXPECT_FALSE(host.waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 3) > 0.4; })).isVoid());
        // The device's thread counts as one of the cores: one core leaves no render thread and two
        // cores leave one, although 64 were asked for.
        EXPECT_EQ(threadsNamed(host.pid(), "vorn-render"), given - 1);
        expectStopped(host);
    }
}

TEST(SessionLoop, ReportsReadyThenDeviceLoadAndPositionInTheFirstPass)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // "device" is the last event of the first pass, so once it is here the ones before it can be
    // checked by position.
    ASSERT_FALSE(host->waitForEvent("device").isVoid());
    const auto events = host->events();
    ASSERT_GE(events.size(), 4u);

    const auto& ready = events[0];
    // Compares the names in order, so a renamed, added or moved member fails as well.
    EXPECT_EQ(memberNames(ready), (std::vector<std::string> { "event", "device", "sampleRate", "blockSize", "outputLatency" }));
    EXPECT_EQ(ready["event"].toString(), "ready");
    EXPECT_GT(static_cast<double>(ready["sampleRate"]), 0.0);
    EXPECT_GT(static_cast<int>(ready["blockSize"]), 0);

    // The first pass: "load", "pos" (no position reported yet) and "device"
    // (no rate reported yet), in the loop's order.
    EXPECT_EQ(events[1]["event"].toString(), "load");
    EXPECT_EQ(memberNames(events[1]), (std::vector<std::string> { "event", "cpu", "xruns" }));
    EXPECT_GE(static_cast<int>(events[1]["xruns"]), 0);
    // The text comparison also fixes the kinds of number: "sample" is written as a floating value,
    // 0.0, and "seq" as the integer 0.
    EXPECT_EQ(show(events[2]), R"({"event": "pos", "sample": 0.0, "playing": false, "ended": false, "seq": 0})");
    EXPECT_EQ(events[3]["event"].toString(), "device");
    EXPECT_EQ(events[3]["device"], ready["device"]);
    EXPECT_EQ(events[3]["sampleRate"], ready["sampleRate"]);
    EXPECT_EQ(events[3]["blockSize"], ready["blockSize"]);

    // Nothing plays: no levels, and no second "pos" for an unchanged position.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // After the pause "pos" and "device" still count one each, since nothing they tell has
    // changed. "load" comes repeatedly even when idle, so at least a second one must be there.
    EXPECT_TRUE(host->eventsNamed("levels").empty());
    EXPECT_EQ(host->eventsNamed("pos").size(), 1u);
    EXPECT_EQ(host->eventsNamed("device").size(), 1u);
    EXPECT_GE(host->eventsNamed("load").size(), 2u);

    expectStopped(*host);
}

TEST(SessionLoop, IgnoresLinesThatAreNoObjectsAndEchoesReplyInAnswers)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // Marks how many events there were, so that those from the start-up are left out below.
    const auto before = host->received();
    // The first five lines, among them an object cut short and an empty line, get no answer of any
    // kind, not even an error.
    host->send("this is not JSON");
    host->send("[1, 2, 3]");
    host->send(R"("a string")");
    host->send("{\"cmd\": \"play\", ");
    host->send("");
    // An object with an unknown command and no tag gets an "error" event with a null reply; a
    // "reply" of null is treated the same way two lines on.
    host->send(R"({"cmd": "nope"})");
    host->send(R"({"cmd": "nope", "reply": 5})");
    host->send(R"({"cmd": "nope", "reply": null})");
    // No "cmd" at all counts as unknown too, and a tag that is itself an object comes back whole.
    host->send(R"({"reply": {"job": [1, "two"]}})");
    host->send(R"({"cmd": 7, "reply": "seven"})");
    // Command names are case-sensitive, so "Quit" does not end the session. The carriage return
    // after the object does no harm.
    host->send("{\"cmd\": \"Quit\", \"reply\": \"case\"}\r");
    host->send(R"({"cmd": "volume", "value": 1, "reply": "no answer on success"})");
    // Commands are answered in the order sent, so when this answer is here all the earlier ones
    // are as well.
    ASSERT_FALSE(ask(*host, R"({"cmd": "devices"})", "last").isVoid());

    std::vector<std::string> answers;
    for (const auto& event : host->eventsSince(before))
        if (event["event"].toString() == "error" || event["event"].toString() == "reply")
            answers.push_back(show(event));
    // Six refused commands and the answer to "devices" make seven; the volume command that
    // succeeded adds none. It has to hold before the answers are read by index.
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[0], R"({"event": "error", "reply": null, "ok": false, "error": "Unknown engine command"})");
    EXPECT_EQ(answers[1], R"({"event": "reply", "reply": 5, "ok": false, "error": "Unknown engine command"})");
    EXPECT_EQ(answers[2], R"({"event": "error", "reply": null, "ok": false, "error": "Unknown engine command"})");
    EXPECT_EQ(answers[3], R"({"event": "reply", "reply": {"job": [1, "two"]}, "ok": false, "error": "Unknown engine command"})");
    EXPECT_EQ(answers[4], R"({"event": "reply", "reply": "seven", "ok": false, "error": "Unknown engine command"})");
    EXPECT_EQ(answers[5], R"({"event": "reply", "reply": "case", "ok": false, "error": "Unknown engine command"})");
    EXPECT_EQ(answers[6].rfind(R"({"event": "reply", "reply": "last", "ok": true, "devices": )", 0), 0u) << answers[6];

    expectStopped(*host);
}

TEST(SessionLoop, EndOfInputRunsEveryQueuedCommandThenStops)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // The tag is added by hand and the command sent without waiting. With ask, each command would
    // be done before the next was sent and none would be queued when the input closes.
    auto asset = juce::JSON::parse(juce::String(sineAsset(folder, 1, 4800, 440.0)));
    asset.getDynamicObject()->setProperty("reply", 1);
    host->send(show(asset));
    host->send(R"({"cmd": "asset", "id": 2, "channels": 2, "frames": 10, "path": "/no/such/file.raw", "reply": 2})");
    host->send(R"({"cmd": "devices", "reply": 3})");
    host->closeInput();
    const auto run = expectStopped(*host);

    const auto lines = run.linesWithPrefix("@@vorn ");
    std::vector<int> order;
    for (const auto& line : lines)
    {
        // The lines come without their "@@vorn " prefix, so they can be parsed as JSON directly.
        const auto event = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
        if (event.hasProperty("reply"))
        {
            order.push_back(static_cast<int>(event["reply"]));
            // Only command 2, whose file does not exist, may fail. Its failure must not stop
            // command 3 behind it.
            EXPECT_EQ(static_cast<bool>(event["ok"]), order.back() != 2) << line;
        }
    }
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

TEST(SessionLoop, QuitEndsTheSessionAndDropsTheRestOfItsBatch)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // Both commands go out in one send, split by a line break, so "devices" is already behind
    // "quit" when the session reads it.
    host->send("{\"cmd\": \"quit\"}\n{\"cmd\": \"devices\", \"reply\": 1}");
    const auto run = expectStopped(*host, false); // standard input stays open: "quit" alone ends it
    // A "reply" member in an event could only come from "devices", which must not run after
    // "quit".
    for (const auto& line : run.linesWithPrefix("@@vorn "))
        EXPECT_EQ(line.find("\"reply\""), std::string::npos) << line;
}

TEST(SessionLoop, FailsWithoutAnAudioDevice)
{
    TempDir folder;
    // Makes ALSA's default device a hardware card number that the machine is not expected to have.
    writeText(folder / ".asoundrc", "pcm.!default { type hw card 99 }\n");
    // Starts from empty options, not liveOptions, whose environment would route the default device
    // to the running jackd server. HOME points at the folder with the file just written.
    HostOptions options;
    options.environment = { { "HOME", folder.path().string() }, { "ALSA_CONFIG_PATH", "/dev/null" } };
    const auto run = runHost(folder.path(), R"({"action": "engine"})", options);
    EXPECT_EQ(run.exitStatus, 1);
    // The fixed part of the message is 24 characters long, with the space after the colon. What
    // follows is the reason and may differ between systems.
    EXPECT_EQ(run.result()["error"].toString().substring(0, 24), "No audio output device: ") << run.out;
    EXPECT_TRUE(run.linesWithPrefix("@@vorn ").empty());
}

TEST(SessionLoop, RefusesARenderThreadCountOutOfRangeBeforeOpeningADevice)
{
    TempDir folder;
    // The values are put into the JSON as they stand, which is why "two" carries its own quotes.
    // 65 is one above the 64 that the core test asks for and gets accepted.
    const std::pair<const char*, const char*> cases[] = { { "0", "Out-of-range/nonfinite number: threads" },
                                                          { "65", "Out-of-range/nonfinite number: threads" },
                                                          { "\"two\"", "Expected number: threads" } };
    for (const auto& [threads, message] : cases)
    {
        // No live options are passed. The message about "threads", instead of one about a missing
        // device, and the absence of events show that the number is checked first.
        const auto run = runHost(folder.path(), std::string(R"({"action": "engine", "threads": )") + threads + "}");
        EXPECT_EQ(run.exitStatus, 1) << threads;
        EXPECT_EQ(run.result()["error"].toString(), message) << run.out;
        EXPECT_TRUE(run.linesWithPrefix("@@vorn ").empty());
    }
}

TEST(SessionLoop, AFloodOfCommandsIsAnsweredLineForLine)
{
    // More lines than may wait at once, written as fast as the pipe takes
    // them: each gets its answer, none is lost.
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    constexpr int count = 70000;
    // The value 9 is out of range on purpose: a volume command that succeeds gives no answer,
    // while a refused one answers with its tag, so each line can be counted.
    for (int i = 0; i < count; ++i)
        host->send(R"({"cmd": "volume", "value": 9, "reply": )" + std::to_string(i) + "}");
    // Waits for the highest tag, 69999, with a longer limit than usual because all the lines
    // before it have to be worked through first.
    const auto last = answerTo(*host, juce::var(count - 1), 120.0);
    EXPECT_EQ(show(last), R"({"event": "reply", "reply": 69999, "ok": false, "error": "Out-of-range/nonfinite number: value"})");
    // An exact count finds lost answers as well as doubled ones.
    EXPECT_EQ(host->eventsNamed("reply").size(), static_cast<std::size_t>(count));
    expectStopped(*host);
}

} // namespace vorn::test

namespace vorn::test
{
namespace
{
// A mix of `tracks` tracks, each with `perTrack` built-in effects of `type`
// (slots named by track and place), every one a new instance.
std::string manyEffectsMix(int tracks, int perTrack, const std::string& type, const std::string& reply)
{
    // Tracks and effects are numbered from 0, so the second effect of the fourth track is slot
    // "e3_1". The tracks have no clips, which makes building the effects the main cost of the mix.
    std::string list;
    for (int t = 0; t < tracks; ++t)
    {
        std::string chain;
        for (int k = 0; k < perTrack; ++k)
            chain += std::string(k > 0 ? ", " : "") + R"({"fx": ")" + type + R"(", "slot": "e)" + std::to_string(t) + "_"
                     + std::to_string(k) + R"(", "params": {}})";
        list += std::string(t > 0 ? ", " : "") + R"({"gain": 1, "pan": 0, "audible": true, "chain": [)" + chain + "]}";
    }
    return R"({"cmd": "mix", "reply": ")" + reply + R"(", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 4800000, "tracks": [)"
           + list + "]}";
}
} // namespace

TEST(SessionLoop, AMixOfManyDelaysIsBuiltWhileEventsFlowAndTheCommandsAfterItWait)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // A mix without tracks, 100 s long at 48 kHz, gives the transport something to run through, so
    // that "pos" keeps changing while the big mix is built.
    ASSERT_EQ(ask(*host, toneMix({}, 4800000), "first")["ok"], juce::var(true));
    host->send(R"({"cmd": "play", "from": 0, "seq": 1})");
    // Seeing seq 1 proves that playback has begun before the events are counted.
    ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && e["seq"] == juce::var(1); }).isVoid());

    // 200 delays of 8 s of sample lines each (300 MiB, several hundred
    // milliseconds of making): "pos" goes on every 33 ms meanwhile, where a
    // loop that made them itself would write none between the line and its
    // answer. The command sent after it is answered after it.
    const auto sent = host->received();
    // Sent without waiting, so that "devices" is queued behind it while the mix is still being
    // built.
    host->send(manyEffectsMix(100, 2, "delay", "delays"));
    host->send(R"({"cmd": "devices", "reply": "after"})");
    const auto built = answerTo(*host, "delays", 60.0);
    EXPECT_EQ(show(built), R"({"event": "reply", "reply": "delays", "ok": true, "missing": 0, "latency": 0})");
    ASSERT_EQ(answerTo(*host, "after")["ok"], juce::var(true));
    std::vector<std::string> order;
    int positions = 0;
    for (const auto& event : host->eventsSince(sent))
    {
        // Positions count only until the first answer is seen, which limits them to the time the
        // mix was being built.
        if (event.hasProperty("reply"))
            order.push_back(event["reply"].toString().toStdString());
        else if (event["event"] == juce::var("pos") && order.empty())
            ++positions;
    }
    EXPECT_EQ(order, (std::vector<std::string> { "delays", "after" }));
    // Three positions span about 100 ms, well below the building time given above, so a fast
    // machine still passes.
    EXPECT_GE(positions, 3);
    // The new mix plays: its 100 tracks and 200 effects are metered.
    const auto levels = host->waitFor([](const juce::var& e) { return e["event"] == juce::var("levels") && e["tracks"].size() == 100; });
    EXPECT_EQ(levels["fx"].size(), 200) << show(levels);

    // One still being built when the input ends is answered before the result line.
    host->send(manyEffectsMix(100, 2, "tapeecho", "echoes"));
    const auto run = expectStopped(*host);
    const auto lines = run.linesWithPrefix("@@vorn ");
    // The whole line must be equal, so an answer that reports a failure or a missing slot is not
    // taken for this one.
    EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"event": "reply", "reply": "echoes", "ok": true, "missing": 0, "latency": 0})"),
              lines.end())
        << run.out;
}
} // namespace vorn::test
