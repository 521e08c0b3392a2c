// A bounce writes what the device plays: a mix of clips, built-in effects and
// hosted plug-ins (one sandboxed, one with latency) played on the virtual
// device and recorded there equals the session's "bounce" of it, and the
// one-shot "bounce" action of the same document, slots and states writes the
// same file.
#include "SampleFiles.h"
#include "SessionHarness.h"

#include <algorithm>
#include <cmath>

namespace vorn::test
{
namespace
{
// Two seconds: the sound of the first, the delay's tail dying away in the second.
constexpr std::int64_t mixFrames = 96000;

// The slots: gain 0.5 here, 100 frames of latency here, gain 0.8 sandboxed.
std::vector<std::string> slotEntries()
{
    const auto plugin = jsonString(VORN_TEST_EFFECT_VST3);
    return {
        R"({"slot": "gain", "sandbox": false, "pluginPath": )" + plugin + R"(, "parameters": [{"index": 0, "value": 0.5}]})",
        R"({"slot": "late", "sandbox": false, "pluginPath": )" + plugin + R"(, "parameters": [{"index": 1, "value": 0.0001}]})",
        R"({"slot": "boxed", "pluginPath": )" + plugin + R"(, "parameters": [{"index": 0, "value": 0.8}]})",
    };
}

// Three tracks: a tone through "gain" and an equaliser; a shorter faded tone
// through "late" and a compressor with a send to the bus; the bus through
// "boxed" and a feedback delay whose tail outlasts the mix.
std::string mixDocument()
{
    return R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000, "tracks": [
        {"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 48000, "fadeIn": 0, "fadeOut": 480, "gain": 1}],
         "gain": 0.8, "pan": -0.3, "audible": true, "output": 2,
         "chain": ["gain", {"fx": "eq", "slot": "e", "params": {"mid1Gain": 6, "mid1Freq": 1000, "mid1Q": 1}}]},
        {"clips": [{"asset": 2, "start": 12000, "offset": 100, "length": 24000, "fadeIn": 480, "fadeOut": 480, "gain": 1}],
         "gain": 1, "pan": 0.4, "audible": true, "sends": [{"to": 2, "level": 0.5}],
         "chain": ["late", {"fx": "compressor", "slot": "c", "params": {"threshold": -20, "ratio": 4}}]},
        {"gain": 1, "pan": 0, "audible": true, "bus": true,
         "chain": ["boxed", {"fx": "delay", "slot": "d", "params": {"time": 50, "sync": 0, "feedback": 0.5, "mix": 0.4}}]}]})";
}

std::size_t firstSound(const std::vector<float>& samples, std::size_t from = 0)
{
    for (auto i = from; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return i;
    return samples.size();
}
} // namespace

TEST(SessionBounce, TheBounceIsWhatTheDevicePlayedAndTheOneShotBounceWritesTheSameFile)
{
    TempDir folder;
    auto host = startSession(folder, liveOptions(VORN_SESSION_RECORD));
    ASSERT_NE(host, nullptr);
    // The server's own rate, so no converter stands between the engine and
    // the recorder; long blocks, so a loaded machine does not make the
    // sandbox miss its share of one (its block would be silent).
    const auto device = ask(*host, R"({"cmd": "setDevice", "type": "ALSA", "sampleRate": 48000, "bufferSize": 2048})", "rate", 90.0);
    ASSERT_EQ(device["ok"], juce::var(true)) << show(device);
    ASSERT_EQ(show(device["devices"]["current"]["sampleRate"]), "48000.0");
    const int block = static_cast<int>(device["devices"]["current"]["bufferSize"]);

    const auto asset1 = sineAsset(folder, 1, 48000, 1000.0);
    const auto asset2 = sineAsset(folder, 2, 48000, 440.0, 48000.0, 0.3f);
    ASSERT_EQ(ask(*host, asset1, "a1")["ok"], juce::var(true));
    ASSERT_EQ(ask(*host, asset2, "a2")["ok"], juce::var(true));
    for (const auto& entry : slotEntries())
    {
        const auto loaded = ask(*host, R"({"cmd": "slot", )" + entry.substr(1), "slot", 90.0);
        ASSERT_EQ(loaded["ok"], juce::var(true)) << show(loaded);
    }
    const auto mixed = ask(*host, R"({"cmd": "mix", )" + mixDocument().substr(1), "mix");
    ASSERT_EQ(show(mixed["missing"]), "0") << show(mixed);
    ASSERT_EQ(show(mixed["latency"]), "100");

    JackRecording recording(VORN_SESSION_RECORD_SERVER, 6.0, folder / "recorded.raw");
    ASSERT_TRUE(recording.ready());
    host->send(R"({"cmd": "play", "from": 0, "seq": 1})");
    ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && static_cast<bool>(e["ended"]); }, 30.0).isVoid());

    const auto bounced = folder / "bounce.raw";
    const auto reply = ask(*host, R"({"cmd": "bounce", "outputPath": )" + jsonString(bounced.string()) + "}", "bounce", 120.0);
    ASSERT_EQ(reply["ok"], juce::var(true)) << show(reply);
    const auto frames = static_cast<std::size_t>(static_cast<juce::int64>(reply["frames"]));
    // The whole mix, then the tail until half a second below -100 dBFS.
    EXPECT_GE(frames, static_cast<std::size_t>(mixFrames) + 24000u);
    EXPECT_LT(frames, static_cast<std::size_t>(mixFrames) + 48000u);
    const auto file = readFloats(bounced);
    ASSERT_EQ(file.size(), 2 * frames);
    const std::vector<float> left(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(frames));
    expectStopped(*host);

    // The recorder starts at the first sound it hears, so where the sound
    // begins lines the two up: the device's latency and the moment the
    // transport started are the recording's own.
    const auto recorded = recording.left();
    const auto begin = firstSound(left);
    ASSERT_LT(begin, 10u) << "the bounce begins with mix frame 0";
    ASSERT_LT(firstSound(recorded), 10u);
    const auto shift = static_cast<std::ptrdiff_t>(firstSound(recorded)) - static_cast<std::ptrdiff_t>(begin);
    ASSERT_LE(static_cast<std::ptrdiff_t>(frames) + shift, static_cast<std::ptrdiff_t>(recorded.size()))
        << "the recording ended before the bounce's length";
    // Sample for sample while the transport played; what the device played
    // after its end, before the bounce took it over, is below -100 dBFS as
    // the bounce's tail is.
    std::size_t mismatches = 0;
    std::size_t firstMismatch = frames;
    for (auto i = begin; i < frames; ++i)
        if (std::abs(recorded[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + shift)] - left[i]) > (i < static_cast<std::size_t>(mixFrames) ? 1e-6f : 2e-5f))
        {
            firstMismatch = std::min(firstMismatch, i);
            ++mismatches;
        }
    EXPECT_EQ(mismatches, 0u) << "first at frame " << firstMismatch;

    // The one-shot action of the same document, slots and states.
    const auto assetOf = [&](int id) {
        return R"({"id": )" + std::to_string(id) + R"(, "channels": 2, "frames": 48000, "path": )"
               + jsonString((folder / ("asset" + std::to_string(id) + ".raw")).string()) + "}";
    };
    std::string slots;
    for (const auto& entry : slotEntries())
        slots += (slots.empty() ? "" : ", ") + entry;
    const auto oneShot = folder / "one-shot.raw";
    const auto run = runHost(folder.path(), R"({"action": "bounce", "block": )" + std::to_string(block)
                                                + R"(, "assets": [)" + assetOf(1) + ", " + assetOf(2) + R"(], "slots": [)"
                                                + slots + R"(], "mix": )" + mixDocument() + R"(, "outputPath": )"
                                                + jsonString(oneShot.string()) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(show(run.result()), R"({"ok": true, "frames": )" + std::to_string(frames) + "}");
    EXPECT_TRUE(readText(oneShot) == readText(bounced)) << "the one-shot bounce wrote another file";
}
} // namespace vorn::test
