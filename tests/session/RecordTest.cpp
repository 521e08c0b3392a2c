// What reaches the audio device, recorded from the jackd server behind it: the
// mix's tone at its pitch and level, no gap when the mix is replaced while
// playing or when a sandboxed plug-in on another track fails, and the same
// pitch after the device changes its rate.
#include "Footprint.h"
#include "SampleFiles.h"
#include "SessionHarness.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <thread>

namespace vorn::test
{
namespace
{
void sleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

struct Span
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

// From the first to the last sample louder than `threshold`.
Span sounding(const std::vector<float>& samples, float threshold = 0.05f)
{
    Span span;
    const auto loud = [threshold](float x) { return std::abs(x) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return span;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    span.begin = static_cast<std::size_t>(first - samples.begin());
    span.end = static_cast<std::size_t>(samples.rend() - last);
    return span;
}

// The longest run of near-silent samples inside the span.
std::size_t longestSilence(const std::vector<float>& samples, Span span)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (auto i = span.begin; i < span.end; ++i)
    {
        run = std::abs(samples[i]) < 0.01f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Frequency from upward zero crossings over `count` samples from `begin`.
double frequency(const std::vector<float>& samples, std::size_t begin, std::size_t count, double rate)
{
    std::size_t first = 0;
    std::size_t last = 0;
    int crossings = 0;
    for (auto i = begin + 1; i < begin + count && i < samples.size(); ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / static_cast<double>(last - first) : 0.0;
}

float peak(const std::vector<float>& samples, std::size_t begin, std::size_t count)
{
    float largest = 0.0f;
    for (auto i = begin; i < begin + count && i < samples.size(); ++i)
        largest = std::max(largest, std::abs(samples[i]));
    return largest;
}

// The 1 kHz tone at `level` over `count` samples from `begin`.
void expectTone(const std::vector<float>& samples, std::size_t begin, std::size_t count, double rate, float level,
                const char* where)
{
    EXPECT_NEAR(frequency(samples, begin, count, rate), 1000.0, 5.0) << where;
    EXPECT_NEAR(peak(samples, begin, count), level, 0.03f) << where;
}

// Loads a 1 kHz tone at half scale as a two-second loop (a whole number of
// cycles, so the loop itself is seamless) and starts it.
void playTone(LiveJob& host, const TempDir& folder)
{
    ASSERT_EQ(ask(host, sineAsset(folder, 1, 96000, 1000.0), "asset")["ok"], juce::var(true));
    ASSERT_EQ(ask(host, toneMix({ 1 }, 96000), "mix")["ok"], juce::var(true));
    host.send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 96000]})");
    ASSERT_FALSE(host.waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && static_cast<bool>(e["playing"]); }).isVoid());
}
} // namespace

TEST(SessionRecord, TheToneReachesTheDeviceWithoutAGapWhenTheMixIsReplaced)
{
    TempDir folder;
    JackRecording recording(VORN_SESSION_RECORD_SERVER, 10.0, folder / "recorded.raw");
    ASSERT_TRUE(recording.ready());
    auto host = startSession(folder, liveOptions(VORN_SESSION_RECORD));
    ASSERT_NE(host, nullptr);
    playTone(*host, folder);
    sleepMs(1200);
    // The same mix again, then a new chain, while playing.
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000), "again")["ok"], juce::var(true));
    sleepMs(500);
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"([{"fx": "utility", "slot": "u", "params": {"width": 1}}])"), "chain")["ok"], juce::var(true));
    sleepMs(500);
    host->send(R"({"cmd": "volume", "value": 0.5})");
    sleepMs(800);
    host->send(R"({"cmd": "stop"})");
    sleepMs(300);
    expectStopped(*host);
    const auto loads = host->eventsNamed("load");
    const bool xruns = loads.empty() || loads.back()["xruns"] != loads.front()["xruns"];

    const auto samples = recording.left();
    const auto span = sounding(samples);
    ASSERT_GT(span.end - span.begin, 96000u) << "less than two seconds of sound reached the device";
    // A device that ran late (an overloaded machine) drops blocks by itself;
    // only a run without xruns shows whether the engine left a gap.
    if (!xruns)
        EXPECT_LE(longestSilence(samples, span), 3u) << "a gap in the output";
    expectTone(samples, span.begin + 4800, 24000, 48000.0, 0.5f, "at the start");
    expectTone(samples, span.end - 24000, 19200, 48000.0, 0.25f, "at half volume before the stop");
}

// A sandboxed plug-in that fails while playing costs only its own track: the
// other track's tone reaches the device without a gap, and a child that still
// runs is ended before its failure is reported.
TEST(SessionRecord, ASandboxThatFailsLeavesNoGapOnAnotherTrack)
{
    struct Fault
    {
        const char* name;
        int index; // of the test effect's fault parameter
        float value;
        const char* exit; // how the report's "exit" begins
    };
    const Fault faults[] = {
        { "crash", 4, 1.0f, "killed by signal 11" },
        { "exit", 4, 0.6f, "exited with code 3" },
        { "hang", 5, 1.0f, "stopped answering" },
        { "spin", 5, 0.6f, "stopped answering" },
    };
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.name);
        TempDir folder;
        JackRecording recording(VORN_SESSION_RECORD_SERVER, 10.0, folder / "recorded.raw");
        ASSERT_TRUE(recording.ready());
        auto host = startSession(folder, liveOptions(VORN_SESSION_RECORD));
        ASSERT_NE(host, nullptr);
        const auto loaded = ask(*host, R"({"cmd": "slot", "slot": "s", "pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) + "}",
                                "slot", 90.0);
        ASSERT_EQ(loaded["ok"], juce::var(true)) << show(loaded);
        const auto children = childProcesses(host->pid());
        ASSERT_EQ(children.size(), 1u);
        // Track 0: 440 Hz at 0.3 through the sandbox; track 1: 1 kHz at 0.5.
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 1000.0), "a1")["ok"], juce::var(true));
        ASSERT_EQ(ask(*host, sineAsset(folder, 2, 96000, 440.0, 48000.0, 0.3f), "a2")["ok"], juce::var(true));
        const auto track = [](int asset, const std::string& chain) {
            return R"({"clips": [{"asset": )" + std::to_string(asset) +
                   R"(, "start": 0, "offset": 0, "length": 96000, "fadeIn": 0, "fadeOut": 0, "gain": 1}],
                      "gain": 1, "pan": 0, "audible": true, "chain": )" + chain + "}";
        };
        const auto mixed = ask(*host, R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4},
                                          "length": 96000, "tracks": [)" + track(2, R"(["s"])") + ", " + track(1, "[]") + "]}",
                               "mix");
        ASSERT_EQ(show(mixed["missing"]), "0") << show(mixed);
        host->send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 96000]})");
        ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && static_cast<bool>(e["playing"]); }).isVoid());
        sleepMs(1000);
        host->send(R"({"cmd": "param", "slot": "s", "index": )" + std::to_string(fault.index) +
                   R"(, "value": )" + std::to_string(fault.value) + "}");
        const auto failed = host->waitFor(
            [](const juce::var& e) { return e["event"] == juce::var("pluginFailed") && e["report"].isObject(); }, 30.0);
        ASSERT_TRUE(failed.isObject()) << "no pluginFailed";
        // Read at once: the report was written after the child was ended.
        EXPECT_NE(::kill(children[0], 0), 0) << "the sandbox child still runs";
        EXPECT_TRUE(failed["report"]["exit"].toString().startsWith(fault.exit)) << show(failed);
        sleepMs(1000);
        host->send(R"({"cmd": "stop"})");
        sleepMs(300);
        expectStopped(*host);
        const auto loads = host->eventsNamed("load");
        const bool xruns = loads.empty() || loads.back()["xruns"] != loads.front()["xruns"];

        const auto samples = recording.left();
        const auto span = sounding(samples);
        ASSERT_GT(span.end - span.begin, 72000u) << "less than 1.5 seconds of sound reached the device";
        // The whole device used to fall silent for 200 ms or more.
        EXPECT_LT(longestSilence(samples, span), 4800u) << "a gap in the output";
        // Without xruns (an overloaded machine drops blocks by itself), none at all.
        if (!xruns)
            EXPECT_LE(longestSilence(samples, span), 3u) << "a gap in the output";
    }
}

TEST(SessionRecord, AReplacedSlotIsHeardWithoutAGap)
{
    TempDir folder;
    JackRecording recording(VORN_SESSION_RECORD_SERVER, 10.0, folder / "recorded.raw");
    ASSERT_TRUE(recording.ready());
    auto host = startSession(folder, liveOptions(VORN_SESSION_RECORD));
    ASSERT_NE(host, nullptr);
    // The test effect at half gain, then the same plug-in at full gain under the same name.
    const auto gainSlot = [](double gain) {
        return testEffectSlot("g", R"("parameters": [{"index": 0, "value": )" + std::to_string(gain) + "}]");
    };
    ASSERT_EQ(ask(*host, gainSlot(0.5), "half")["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 96000, 1000.0), "asset")["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, toneMix({ 1 }, 96000, R"(["g"])"), "mix")["ok"], juce::var(true));
    host->send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 96000]})");
    ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && static_cast<bool>(e["playing"]); }).isVoid());
    sleepMs(1200);
    ASSERT_EQ(ask(*host, gainSlot(1.0), "full")["ok"], juce::var(true));
    sleepMs(1200);
    host->send(R"({"cmd": "stop"})");
    sleepMs(300);
    expectStopped(*host);
    const auto loads = host->eventsNamed("load");
    const bool xruns = loads.empty() || loads.back()["xruns"] != loads.front()["xruns"];

    const auto samples = recording.left();
    const auto span = sounding(samples);
    ASSERT_GT(span.end - span.begin, 96000u);
    expectTone(samples, span.begin + 4800, 24000, 48000.0, 0.25f, "through the first instance");
    expectTone(samples, span.end - 24000, 19200, 48000.0, 0.5f, "through the instance that replaced it");
    if (!xruns)
        EXPECT_LE(longestSilence(samples, span), 3u) << "a gap in the output";
}

TEST(SessionRecord, TheToneKeepsItsPitchWhenTheDeviceChangesRate)
{
    TempDir folder;
    JackRecording recording(VORN_SESSION_RECORD_SERVER, 10.0, folder / "recorded.raw");
    ASSERT_TRUE(recording.ready());
    auto host = startSession(folder, liveOptions(VORN_SESSION_RECORD));
    ASSERT_NE(host, nullptr);
    const double firstRate = host->waitForEvent("device")["sampleRate"];
    const double otherRate = firstRate == 44100.0 ? 48000.0 : 44100.0;
    playTone(*host, folder);
    sleepMs(1500);
    const auto changed = ask(*host, R"({"cmd": "setDevice", "type": "ALSA", "sampleRate": )" + std::to_string(otherRate) + "}", "rate", 90.0);
    ASSERT_EQ(changed["ok"], juce::var(true)) << show(changed);
    EXPECT_EQ(static_cast<double>(host->waitForEvent("device")["sampleRate"]), otherRate);
    sleepMs(1500);
    expectStopped(*host);

    const auto samples = recording.left();
    const auto span = sounding(samples);
    ASSERT_GT(span.end - span.begin, 96000u);
    expectTone(samples, span.begin + 4800, 24000, 48000.0, 0.5f, "before the change");
    expectTone(samples, span.end - 36000, 24000, 48000.0, 0.5f, "after the change");
}

TEST(SessionRecord, AFortyEightKilohertzMixPlaysAtPitchOnAFortyFourKilohertzServer)
{
    TempDir folder;
    JackRecording recording(VORN_SESSION_AUDIO_44K_SERVER, 10.0, folder / "recorded.raw");
    ASSERT_TRUE(recording.ready());
    auto host = startSession(folder, liveOptions(VORN_SESSION_AUDIO_44K));
    ASSERT_NE(host, nullptr);
    const auto changed = ask(*host, R"({"cmd": "setDevice", "type": "ALSA", "sampleRate": 44100})", "rate", 90.0);
    ASSERT_EQ(changed["ok"], juce::var(true)) << show(changed);
    EXPECT_EQ(static_cast<double>(changed["devices"]["current"]["sampleRate"]), 44100.0);
    playTone(*host, folder);
    sleepMs(2000);
    expectStopped(*host);

    const auto samples = recording.left();
    const auto span = sounding(samples);
    ASSERT_GT(span.end - span.begin, 44100u);
    expectTone(samples, span.begin + 4410, 44100, 44100.0, 0.5f, "on the 44.1 kHz server");
}
} // namespace vorn::test
