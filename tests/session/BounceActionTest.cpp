// The one-shot "bounce": assets streamed from their files give mixtest's
// samples, and a bounce that cannot finish (refused, cancelled, its
// sandboxed plug-in crashing) keeps the previous output and leaves nothing.
#include "SampleFiles.h"
#include "SessionHarness.h"

#include <cmath>
#include <filesystem>

namespace vorn::test
{
namespace
{
// A stereo asset of `frames` frames whose every sample differs.
std::string writeAsset(const TempDir& folder, std::int64_t frames)
{
    // The count is in samples, not frames: two channels interleaved, so 150000 frames make 300000
    // floats.
    std::vector<float> samples(static_cast<std::size_t>(2 * frames));
    // The phase advances per sample, so the two channels of a frame never carry the same stream:
    // frame 0 holds 0 on the left and about 0.0005 on the right. Swapped channels or a read that
    // is off by one sample would show.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)) * 0.5);
    const auto file = folder / "long.raw";
    writeFloats(file, samples);
    // The result is a whole JSON array, ready to follow "assets":. Its one entry has id 1, which
    // the clips in both tests refer to.
    return R"([{"id": 1, "channels": 2, "frames": )" + std::to_string(frames) + R"(, "path": )" + jsonString(file.string()) + "}]";
}

// Clips and chain are pasted in as they stand, so both must already be JSON arrays. The pan off
// centre gives the two channels different gains.
std::string mixOf(std::int64_t length, const std::string& clips, const std::string& chain = "[]")
{
    return R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": )" + std::to_string(length)
           + R"(, "tracks": [{"clips": )" + clips + R"(, "gain": 1, "pan": 0.2, "audible": true, "chain": )" + chain + "}]}";
}

bool partialFilesIn(const TempDir& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().find(".partial-") != std::string::npos)
            return true;
    return false;
}
} // namespace

// Clips of one asset far apart and overlapping, each longer than a window,
// with fades: the streamed bounce writes what mixtest renders from memory.
TEST(BounceAction, StreamedAssetsGiveTheSamplesOfAssetsReadWhole)
{
    TempDir folder;
    // The clips reach the edges: the second reads from 70001 for 79999 frames and so ends exactly
    // at the asset's frame 150000, and the third starts at 140000 and ends at the mix's 220000.
    // They overlap at 40000 to 119999 and at 140000 to 150000.
    const auto assets = writeAsset(folder, 150000);
    const auto mix = mixOf(220000, R"([{"asset": 1, "start": 0, "offset": 0, "length": 150000, "fadeIn": 100, "fadeOut": 3000, "gain": 1},
                                       {"asset": 1, "start": 40000, "offset": 70001, "length": 79999, "fadeIn": 0, "fadeOut": 0, "gain": 0.5},
                                       {"asset": 1, "start": 140000, "offset": 3, "length": 80000, "fadeIn": 7, "fadeOut": 9, "gain": 2}])",
                           R"([{"fx": "eq", "slot": "e", "params": {"mid1Gain": 4}}])");
    // Both requests share this text, so assets, mix and block size cannot drift apart. It stops
    // just before the value of outputPath, which each request adds. 220000 is no multiple of 333:
    // 660 blocks leave 220 frames.
    const auto tail = ", \"assets\": " + assets + ", \"mix\": " + mix + ", \"block\": 333, \"outputPath\": ";
    const auto bounced = runHost(folder.path(), R"({"action": "bounce", "to": 220000)" + tail + jsonString((folder / "b.raw").string()) + "}");
    ASSERT_EQ(bounced.exitStatus, 0) << bounced.out << bounced.err;
    EXPECT_EQ(show(bounced.result()), R"({"ok": true, "frames": 220000})");
    const auto rendered = runHost(folder.path(), R"({"action": "mixtest", "sampleRate": 48000, "frames": 220000)" + tail + jsonString((folder / "m.raw").string()) + "}");
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.out << rendered.err;
    // The comparison is exact and covers the length too, with no tolerance for rounding.
    EXPECT_EQ(readFloats(folder / "b.raw"), readFloats(folder / "m.raw"));
}

TEST(BounceAction, ABounceThatCannotFinishKeepsThePreviousOutput)
{
    // The test effect's crash parameter switched on at frame 25600.
    std::string crashLater = "[";
    // A hundred zeros put the 1 at index 100; with 256 frames to a step that is frame 25600,
    // inside the crash case's 48000.
    for (int k = 0; k < 100; ++k)
        crashLater += "0, ";
    crashLater += "1]";
    const auto sandboxed = R"([{"slot": "boxed", "pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) + "}]";
    struct Case
    {
        const char* name;
        std::string members; // besides assets, mix and outputPath
        std::string chain;
        const char* error;
    };
    const Case cases[] = {
        { "missing slot", R"("to": 1000)", R"(["boxed"])", "Missing assets or plugins" },
        { "empty range", R"("from": 500, "to": 500)", "[]", "to must come after from" },
        { "too long", R"("to": 128000001)", "[]", "Bounce exceeds 128 million frames" },
        // Long enough, with an effect, that the cancel arrives long before the end.
        { "cancel line", R"("to": 128000000, "progress": true)", R"([{"fx": "reverb", "slot": "r"}])", "Cancelled" },
        { "crash", R"("to": 48000, "slots": )" + sandboxed, R"([{"vst": "boxed", "automation": [{"index": 4, "values": )" + crashLater + "}]}]",
          "Slot \"boxed\" failed during the bounce" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps one case's leftovers from failing the next.
        TempDir folder;
        const auto output = folder / "out.raw";
        writeText(output, "previous");
        const auto request = "{\"action\": \"bounce\", " + c.members + ", \"assets\": " + writeAsset(folder, 48000)
                             + ", \"mix\": " + mixOf(48000, R"([{"asset": 1, "start": 0, "offset": 0, "length": 48000, "fadeIn": 0, "fadeOut": 0, "gain": 1}])", c.chain)
                             + ", \"outputPath\": " + jsonString(output.string()) + "}";
        HostRun run;
        if (std::string(c.name) == "cancel line")
        {
            LiveJob job(folder.path(), request);
            // Waiting until some frames are done proves that the cancel meets a running bounce and
            // not one still starting.
            ASSERT_FALSE(job.waitFor([](const juce::var& e) { return e["event"] == juce::var("progress") && static_cast<juce::int64>(e["done"]) > 0; }, 60.0).isVoid());
            job.send("cancel");
            run = job.finish(60.0, false);
        }
        else
        {
            run = runHost(folder.path(), request);
        }
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        EXPECT_EQ(run.result()["error"].toString().toStdString(), c.error);
        EXPECT_EQ(readText(output), "previous");
        EXPECT_FALSE(partialFilesIn(folder));
    }
}
} // namespace vorn::test
