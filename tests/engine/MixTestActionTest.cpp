/*
 * Runs the host program with "mixtest" requests and checks its exit status, its JSON reply and the
 * raw float file it writes. The fixture lays out two small sample files and wraps a mix in a
 * complete request; tests that vary the assets, the output path or the process limits build the
 * request themselves. Rendered files are planar: the whole left channel, then the whole right one.
 * Failing requests exit with 1 and name their error in the reply, and where the tests look at the
 * output afterwards, it is absent or still holds its earlier content.
 */
#include "EngineFixture.h"

#include <sys/stat.h>

#include "HostProcess.h"
#include "SampleFiles.h"
#include "TempDir.h"

namespace vorn::test
{
namespace
{
// GoogleTest constructs this anew for each test, so no output carries over between tests. Cases
// looped inside one test do share the directory and the output path.
class MixTestAction : public ::testing::Test
{
protected:
    MixTestAction()
    {
        // Source frame n holds n + 1, so an expected sample tells which source position was read.
        writeFloats(dir / "ramp.raw", { 1, 2, 3, 4, 5, 6, 7, 8 });
        // Planar stereo of four frames: left is 1 throughout, right is -1. The opposite signs
        // reveal swapped or mixed channels.
        writeFloats(dir / "pair.raw", { 1, 1, 1, 1, -1, -1, -1, -1 });
    }

    // Channels times frames must match the floats written by the constructor (1 x 8 and 2 x 4), or
    // the host refuses the asset for its file size.
    std::string assets() const
    {
        return R"([{"id": 1, "channels": 1, "frames": 8, "path": )" + jsonString((dir / "ramp.raw").string()) +
               R"(}, {"id": 2, "channels": 2, "frames": 4, "path": )" + jsonString((dir / "pair.raw").string()) + "}]";
    }

    // `extra` is pasted in as raw JSON members between commas, so it must be nonempty and have no
    // outer braces. It replaces the default whole: a caller that passes it must repeat "frames"
    // and "block" if it wants them.
    HostRun run(const std::string& mix, const std::string& extra = R"("frames": 12, "block": 5)",
                int sampleRate = 48000)
    {
        return runHost(dir.path(), R"({"action": "mixtest", "sampleRate": )" + std::to_string(sampleRate) +
                                       R"(, "assets": )" + assets() + R"(, "mix": )" + mix + ", " + extra +
                                       R"(, "outputPath": )" + jsonString(output().string()) + "}");
    }

    std::filesystem::path output() const { return dir / "out.raw"; }

    TempDir dir;
};

TEST_F(MixTestAction, RendersAHandCheckedMixExactly)
{
    // Ramp clip at 2 (offset 1, fades of 2) on track 0 at gain 0.5 into bus 2;
    // stereo clip on track 1 panned half left to the master, with a pre send of
    // 0.25 to the bus; bus 2 at gain 2, panned fully right.
    const auto mix = mixJson(
        100, "[" + trackJson("[" + clipJson(1, 2, 6, 1, 2, 2) + "]", R"("gain": 0.5, "output": 2)") + "," +
                 R"({"clips": [)" + clipJson(2, 0, 4) +
                 R"(], "gain": 1, "pan": -0.5, "audible": true, "sends": [{"to": 2, "level": 0.25, "pre": true}]},)" +
                 R"({"gain": 2, "pan": 1, "audible": true, "bus": true}])");
    // The default block of 5 splits the 12 frames into 5, 5 and 2, so the ramp clip on frames 2 to
    // 7 crosses a block boundary and the last block is a short one.
    const auto result = run(mix);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    // Compared as a whole string, so a further field in the reply, such as a spectrum nobody asked
    // for, fails here.
    EXPECT_EQ(juce::JSON::toString(result.result(), true), R"({"ok": true, "frames": 12})");

    const auto samples = readFloats(output());
    ASSERT_EQ(samples.size(), 24u);
    const std::vector<float> left(samples.begin(), samples.begin() + 12);
    const std::vector<float> right(samples.begin() + 12, samples.end());
    // Track 0 frames 2..7: source 2..7, fade gains 0, .5, 1, 1, 1, .5 (in) x (out).
    const float ramp[12] = { 0, 0, 0, 0.5f * 3 * 0.5f, 0.5f * 4, 0.5f * 5, 0.5f * 6, 0.5f * 7 * 0.5f, 0, 0, 0, 0 };
    std::vector<float> expectedLeft(12, 0.0f);
    std::vector<float> expectedRight(12, 0.0f);
    for (int k = 0; k < 12; ++k)
    {
        const float pairL = k < 4 ? 1.0f : 0.0f;
        const float pairR = k < 4 ? -1.0f : 0.0f;
        expectedLeft[k] = pairL;                                              // track 1 left at gain 1
        // The pre send takes the right channel before the track's pan, hence 0.25 and not 0.25 x
        // 0.5. Frame 0 gives -0.5 + 2 x (0 - 0.25) = -1; frame 4, with the pair clip over, gives 2
        // x 2 = 4.
        expectedRight[k] = pairR * 0.5f + 2.0f * (ramp[k] + 0.25f * pairR); // track 1 right at 0.5, bus right at 2
        (void)0;
    }
    // The bus's left side is silenced by its pan of 1.
    expectSamples(left, expectedLeft);
    expectSamples(right, expectedRight);
}

TEST_F(MixTestAction, ResamplesAndStopsAtTheMixEnd)
{
    // The clip is 8 long but the mix only 3, so the silence at the end comes from the mix's end
    // and not the clip's.
    const auto mix = mixJson(3, "[" + trackJson("[" + clipJson(1, 0, 8) + "]") + "]");
    // With a block of 1 the fractional position has to carry over from block to block. Position 3
    // is reached after 3 / 0.5 = 6 output frames, yet all 10 requested frames are written, the
    // last 4 as zeros.
    const auto result = run(mix, R"("frames": 10, "block": 1)", 96000);
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    const auto samples = readFloats(output());
    const std::vector<float> left(samples.begin(), samples.begin() + 10);
    // Half a source frame per output frame; the transport stops at mix position 3.
    expectSamples(left, { 1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0, 0, 0 });
}

TEST_F(MixTestAction, RepliesWithASpectrumWhenAsked)
{
    // The mix has no tracks, so the spectrum is that of silence: the first band must read a finite
    // -120, not minus infinity.
    const auto result = run(mixJson(100, "[]"), R"("frames": 4, "block": 4, "scope": -1)");
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    const auto reply = result.result();
    ASSERT_TRUE(reply["spectrum"].isArray());
    EXPECT_EQ(reply["spectrum"].size(), 96);
    EXPECT_EQ(static_cast<double>(reply["spectrum"][0]), -120.0);
}

TEST_F(MixTestAction, ReportsFailures)
{
    struct Case
    {
        std::string mix;
        std::string extra;
        std::string message;
    };
    // Renders nothing but is accepted, so the cases using it fail on their request fields alone.
    const auto valid = mixJson(100, "[]");
    // Slot "someVst" is never supplied and asset 5 is not among the fixture's 1 and 2; both kinds
    // of absence share one message. The numeric cases probe values that must be refused, such as 0
    // and 65 for "threads".
    const Case cases[] = {
        { mixJson(100, "[" + trackJson("[]", R"("chain": ["someVst"])") + "]"), R"("frames": 4, "block": 4)",
          "Missing assets or plugins" },
        { mixJson(100, "[" + trackJson("[" + clipJson(5, 0, 1) + "]") + "]"), R"("frames": 4, "block": 4)",
          "Missing assets or plugins" },
        { mixJson(100, "[" + trackJson("[]", R"("chain": [{"fx": "bogus", "slot": "x"}])") + "]"),
          R"("frames": 4, "block": 4)", "Unknown built-in effect" },
        { valid, R"("frames": 0, "block": 4)", "Out-of-range/nonfinite number: frames" },
        { valid, R"("frames": 4, "block": 16385)", "Out-of-range/nonfinite number: block" },
        { valid, R"("frames": 4, "block": 4, "scope": -2)", "Out-of-range/nonfinite number: scope" },
        { valid, R"("frames": 4)", "Missing field: block" },
        { valid, R"("frames": 4, "block": 4, "threads": 0)", "Out-of-range/nonfinite number: threads" },
        { valid, R"("frames": 4, "block": 4, "threads": 65)", "Out-of-range/nonfinite number: threads" },
    };
    for (const auto& c : cases)
    {
        const auto result = run(c.mix, c.extra);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.result()["error"].toString().toStdString(), c.message) << c.extra;
        // The cases share one output path, so a file left by an earlier failure would show up here
        // too.
        EXPECT_FALSE(std::filesystem::exists(output()));
    }
}

TEST_F(MixTestAction, KeepsAMixWithinItsMemoryBudget)
{
    struct Case
    {
        const char* name;
        int sampleRate;
        std::string mix;
        std::string error; // empty: renders
    };
    // The bus figures follow from the buffer count: track 0 has no feeder, so 19999 buffers of 128
    // KiB make 19999 / 8 = 2499.9 MiB. The same 20000 buses with nothing feeding them stay within
    // the budget and render. For the delays, 24148.4 / 2000 gives the 12.1 MiB each.
    const Case cases[] = {
        { "2000 delays at 384 kHz", 384000,
          mixJson(100, "[" + trackJson("[]", R"("chain": [)" + repeated(2000, R"({"fx": "delay", "slot": "d{i}"})") + "]") + "]"),
          "Mix needs 24148.4 MiB, more than its memory budget of 2048 MiB: built-in effects take 24148.4 MiB "
          "(2000 instances, the largest 12.1 MiB for \"delay\" in track 0)" },
        { "20000 bus tracks that nothing feeds", 48000,
          mixJson(100, "[" + repeated(20000, R"({"gain": 1, "pan": 0, "audible": true, "bus": true})") + "]"), "" },
        { "20000 bus tracks each feeding the next", 48000,
          mixJson(100, "[" + repeated(20000, R"({"gain": 1, "pan": 0, "audible": true, "bus": true, "output": {next}})") + "]"),
          "Mix needs 2499.9 MiB, more than its memory budget of 2048 MiB: bus and key buffers take 2499.9 MiB "
          "(19999 buffers, the largest 128 KiB for the bus of track 1)" },
    };
    for (const auto& c : cases)
    {
        const auto result = run(c.mix, R"("frames": 12, "block": 5)", c.sampleRate);
        EXPECT_EQ(result.exitStatus, c.error.empty() ? 0 : 1) << c.name;
        // A successful reply has no "error" member; JUCE then yields a void value whose string is
        // empty, which equals the empty `error` of a rendering case.
        EXPECT_EQ(result.result()["error"].toString().toStdString(), c.error) << c.name;
        EXPECT_EQ(std::filesystem::exists(output()), c.error.empty()) << c.name;
        // The rendering case leaves a file, which would make the next case's check for an absent
        // output fail. Removing a file that does not exist is no error.
        std::filesystem::remove(output());
    }
}

TEST_F(MixTestAction, RefusesBadAssetsAndOutputs)
{
    // run() fixes both the asset list and the output path, the two things varied here, so this
    // test assembles its own request.
    const auto request = [&](const std::string& assetList, const std::string& outputPath) {
        return R"({"action": "mixtest", "sampleRate": 48000, "assets": )" + assetList + R"(, "mix": )" +
               mixJson(10, "[]") + R"(, "frames": 4, "block": 4, "outputPath": )" + jsonString(outputPath) + "}";
    };
    // Already quoted and escaped as JSON, so the cases append it without further quoting.
    const auto ramp = jsonString((dir / "ramp.raw").string());
    struct Case
    {
        std::string assetList;
        std::string outputPath;
        std::string message;
    };
    // ramp.raw holds 8 floats, 32 bytes, so a claim of 9 frames needs 36 and is refused.
    // "RAMP.raw" is refused even where case matters in file names and no such file exists.
    const Case cases[] = {
        { R"([{"id": 0, "channels": 1, "frames": 8, "path": )" + ramp + "}]", output().string(),
          "Out-of-range/nonfinite number: id" },
        { R"([{"id": 1, "channels": 1, "frames": 9, "path": )" + ramp + "}]", output().string(),
          "Asset file size does not match" },
        // Assets are read at once, but fail in order: the first one's id
        // before the second one's file, the first one's file before the
        // second one's.
        { R"([{"id": 0, "channels": 1, "frames": 8, "path": )" + ramp + R"(}, {"id": 2, "channels": 1, "frames": 9, "path": )" +
              ramp + "}]",
          output().string(), "Out-of-range/nonfinite number: id" },
        { R"([{"id": 1, "channels": 1, "frames": 9, "path": )" + ramp + R"(}, {"id": 2, "channels": 1, "frames": 8, "path": )" +
              jsonString((dir / "missing.raw").string()) + "}]",
          output().string(), "Asset file size does not match" },
        { "[]", (dir / "no" / "such" / "folder.raw").string(), "Output write failed" },
        { "[]", "", "Expected nonempty string: outputPath" },
        // The output never overwrites an asset, however it is named.
        { R"([{"id": 1, "channels": 1, "frames": 8, "path": )" + ramp + "}]", (dir / "ramp.raw").string(),
          "outputPath must not overwrite an asset" },
        { R"([{"id": 1, "channels": 1, "frames": 8, "path": )" + ramp + "}]", (dir / "RAMP.raw").string(),
          "outputPath must not overwrite an asset" },
        { R"([{"id": 1, "channels": 1, "frames": 8, "path": )" + ramp + "}]", (dir / "link.raw").string(),
          "outputPath must not overwrite an asset" },
        { R"([{"id": 1, "channels": 1, "frames": 8, "path": )" + ramp + "}]", (dir / "hard.raw").string(),
          "outputPath must not overwrite an asset" },
        { "[]", dir.path().string(), "outputPath must be a regular file" },
        { "[]", (dir / "fifo").string(), "outputPath must be a regular file" },
        { "[]", "/dev/full", "outputPath must be a regular file" },
    };
    // The table above holds only paths; the links and the pipe must exist before the loop runs. A
    // hard link has a name of its own and no target to resolve, so only the identity of the file
    // gives it away.
    std::filesystem::create_symlink(dir / "ramp.raw", dir / "link.raw");
    std::filesystem::create_hard_link(dir / "ramp.raw", dir / "hard.raw");
    // Opening a pipe for writing blocks while it has no reader, so the host has to refuse it
    // before opening it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Taken before the first request and compared after the last, so damage to the asset by any
    // case is caught.
    const auto rampBytes = readText(dir / "ramp.raw");
    for (const auto& c : cases)
    {
        const auto result = runHost(dir.path(), request(c.assetList, c.outputPath));
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.result()["error"].toString().toStdString(), c.message) << c.outputPath;
    }
    EXPECT_EQ(readText(dir / "ramp.raw"), rampBytes);
}

TEST_F(MixTestAction, AFailedWriteIsReportedAndKeepsThePreviousOutput)
{
    // Stands for an earlier render; it must survive, so the host cannot write straight into the
    // output path.
    writeText(output(), "previous");
    HostOptions options;
    options.fileSizeLimit = 4096;
    // 1024 frames are 8192 bytes; the file system takes 4096, as a full disk would.
    const auto result = runHost(dir.path(), R"({"action": "mixtest", "sampleRate": 48000, "mix": )" + mixJson(10, "[]")
                                                + R"(, "frames": 1024, "block": 64, "outputPath": )" + jsonString(output().string()) + "}",
                                options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.result()["error"].toString().toStdString(), "Output write failed");
    EXPECT_EQ(readText(output()), "previous");
    // The unfinished file must be cleaned up as well, not just kept away from the output name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}
// A sanitizer's runtime reserves far more address space than any limit here.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(MixTestAction, RunningOutOfMemorySaysSoAndWritesNothing)
{
    // A sanitized program reserves its shadow memory far beyond this limit
    // and cannot start under it.
    if (hostFromAnotherBuild())
        GTEST_SKIP() << "the program is another build's (a sanitized one)";
    writeText(output(), "previous");
    HostOptions options;
    // Room for the program, not for the 128 MiB of a 16777216-frame render.
    options.addressSpaceLimit = 96L << 20;
    // Hides the fixture's run(). The mix is as long as the render, and a single thread avoids the
    // stacks that further threads would reserve within the same address space limit.
    const auto run = [&](int frames) {
        return runHost(dir.path(), R"({"action": "mixtest", "sampleRate": 48000, "threads": 1, "mix": )" + mixJson(frames, "[]")
                                       + R"(, "frames": )" + std::to_string(frames) + R"(, "block": 512, "outputPath": )"
                                       + jsonString(output().string()) + "}",
                       options);
    };
    // Has to come before the small render, which replaces the "previous" text checked below. Two
    // channels of 16777216 four-byte floats are 128 MiB, against a limit of 96 MiB.
    const auto large = run(16777216);
    EXPECT_EQ(large.exitStatus, 1);
    EXPECT_EQ(large.result()["error"].toString().toStdString(), "Not enough memory to render the mix") << large.out;
    EXPECT_EQ(readText(output()), "previous");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
    // The same limit holds a small render.
    const auto small = run(1024);
    // Success here shows that the large render failed for its size and not because the program
    // cannot run under the limit.
    EXPECT_EQ(small.exitStatus, 0) << small.out;
    // 8192 bytes: the render has replaced the old text completely.
    EXPECT_EQ(std::filesystem::file_size(output()), 2u * 1024 * sizeof(float));
}
#endif
} // namespace
} // namespace vorn::test
