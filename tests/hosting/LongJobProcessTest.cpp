// Long one-shot jobs through the real binary as a parent follows them:
// progress lines, and cancelling by signal or by a "cancel" line, which must
// leave the previous output as it was and nothing else behind.
#include "LiveJob.h"
#include "Requests.h"
#include "SampleFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace vorn
{
namespace
{
using namespace vorn::test;

// Runs the render, fxtest and mixtest actions, each described by an entry that builds its request
// in a short and a long form. The short jobs run to their end, and their standard output is
// checked for progress lines and the result. The long jobs run as a live process that is stopped
// on the way: the earlier output file is written first, then the job starts, and the stop is sent
// once the first progress event has arrived. Every test is repeated for each entry of the table.
struct Job
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // The request writing `output`, short or seconds long; any input files
    // are made in `folder`.
    std::function<std::string(const TempDir& folder, const std::filesystem::path& output, bool progress, bool longJob)> request;
    std::int64_t shortTotal; // the "total" of the short job
};

// Gives a complete JSON string, quotes included, so callers paste it straight after a colon.
std::string pathJson(const std::filesystem::path& file)
{
    return jsonString(file.string());
}

// Begins with a comma and so must follow another member. Without progress the member is left out
// altogether, not sent as false. The test of a wrong type searches for this exact spelling.
std::string progressMember(bool progress)
{
    return progress ? R"(, "progress": true)" : "";
}

// An instrument reads no input: the render's length costs no input file.
std::string renderRequest(const TempDir& folder, const std::filesystem::path& output, bool progress, bool longJob)
{
    // The long form asks for 127000000 frames, about 44 minutes of audio at 48000 Hz; the short
    // one for 6.25 seconds.
    return R"({"action": "render", "pluginPath": )" + jsonString(VORN_TEST_INSTRUMENT_VST3) +
           R"(, "inputPath": )" + pathJson(folder / "none.f32") + R"(, "outputPath": )" + pathJson(output) +
           R"(, "frames": )" + (longJob ? "127000000" : "300000") +
           R"(, "tailSeconds": 0.01, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4})" +
           progressMember(progress) + "}";
}

std::string fxtestRequest(const TempDir& folder, const std::filesystem::path& output, bool progress, bool longJob)
{
    const std::int64_t frames = longJob ? 8388608 : 100000;
    const auto input = folder / "noise.f32";
    // A frame is two floats, 8 bytes, so 100000 frames make a file of 800000 bytes. An input of
    // the right size is used again, and one left by the other job length is replaced.
    if (!std::filesystem::exists(input) || std::filesystem::file_size(input) != std::uintmax_t(frames) * 8)
    {
        // The fixed seed gives the same noise on each run.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> samples(2 * static_cast<std::size_t>(frames));
        for (auto& sample : samples)
            sample = noise(random);
        writeFloats(input, samples);
    }
    // With blocks of 16 frames the long job takes 8388608 / 16 = 524288 blocks.
    return R"({"action": "fxtest", "type": "pitchcorrect", "params": {"speed": 10, "amount": 1, "mix": 1},)"
           R"( "sampleRate": 48000, "tempo": 120, "frames": )" + std::to_string(frames) +
           R"(, "block": 16, "inputPath": )" + pathJson(input) + R"(, "outputPath": )" + pathJson(output) +
           progressMember(progress) + "}";
}

// Three effects on a looped track: seconds of work for a long mix.
std::string mixtestRequest(const TempDir& folder, const std::filesystem::path& output, bool progress, bool longJob)
{
    // The 1024 samples must agree with the asset's "frames" and the clip's "length" below. The
    // clip is the same for both job lengths.
    writeFloats(folder / "clip.f32", std::vector<float>(1024, 0.5f));
    // Used twice, for the length of the mix and for the frames to write, which keeps the two
    // equal.
    const std::string frames = longJob ? "16777216" : "100000";
    return R"({"action": "mixtest", "sampleRate": 48000, "assets": [{"id": 1, "channels": 1, "frames": 1024, "path": )" +
           pathJson(folder / "clip.f32") +
           R"(}], "mix": {"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": )" + frames +
           R"(, "tracks": [{"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 1024, "fadeIn": 0, "fadeOut": 0,)"
           R"( "gain": 1}], "gain": 1, "pan": 0, "audible": true, "chain": [)"
           R"({"fx": "reverb", "slot": "a", "params": {"size": 0.9, "mix": 1}},)"
           R"({"fx": "pitchshift", "slot": "b", "params": {"semitones": 3, "window": 30, "mix": 1}},)"
           R"({"fx": "reverb", "slot": "c", "params": {"size": 0.5, "mix": 1}}]}]}, "frames": )" + frames +
           R"(, "block": 512, "outputPath": )" + pathJson(output) + progressMember(progress) + "}";
}

// The render's total counts its tail: 0.01 s at 48000 Hz is 480 frames, so 300480. The other
// totals equal the short "frames" of their requests, and changing a request means changing its
// total here.
const Job jobs[] = {
    {"render", renderRequest, 300000 + 480},
    {"fxtest", fxtestRequest, 100000},
    {"mixtest", mixtestRequest, 100000},
};

class LongJobs : public ::testing::TestWithParam<Job>
{
protected:
    // The test framework builds a new fixture for every test, so no test sees another's output.
    TempDir folder;
};

TEST_P(LongJobs, ProgressLinesRiseToTheTotalBeforeTheResult)
{
    const auto& job = GetParam();
    const auto output = folder / "out.data";
    const auto run = runHost(folder.path(), job.request(folder, output, true, false));
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    const auto lines = run.linesWithPrefix("@@vorn ");
    // At least the line for 0 and the line for the total.
    ASSERT_GE(lines.size(), 2u) << run.out;
    // Below zero, so that a first "done" of 0 passes the strict comparison.
    std::int64_t previous = -1;
    for (const auto& line : lines)
    {
        const auto event = juce::JSON::parse(juce::String(line));
        EXPECT_EQ(event["event"].toString(), "progress") << line;
        EXPECT_EQ(static_cast<juce::int64>(event["total"]), job.shortTotal) << line;
        const auto done = static_cast<juce::int64>(event["done"]);
        EXPECT_GT(done, previous) << line;
        previous = done;
    }
    EXPECT_EQ(juce::JSON::parse(juce::String(lines.front()))["done"], juce::var(0));
    EXPECT_EQ(previous, job.shortTotal);
    // Nothing but the result line follows the last progress line.
    const auto lineEnd = run.out.find('\n', run.out.rfind("@@vorn "));
    // The output has to end as progress line, empty line, result: the first character after the
    // progress line's own newline is another newline, and the next opens the JSON object.
    EXPECT_EQ(run.out.substr(lineEnd + 1, 2), "\n{") << run.out;
    // Searching on from the brace, the next newline must be the very last character, so the result
    // takes one line and nothing comes after it.
    EXPECT_EQ(run.out.find('\n', lineEnd + 2), run.out.size() - 1) << run.out;
    EXPECT_EQ(run.result()["ok"], juce::var(true));
}

TEST_P(LongJobs, WithoutProgressTheOutputHasNoLines)
{
    const auto& job = GetParam();
    const auto run = runHost(folder.path(), job.request(folder, folder / "out.data", false, false));
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(run.linesWithPrefix("@@vorn ").empty()) << run.out;
    // Wider than the check above: it also finds a marker in the middle of a line or with another
    // name behind it.
    EXPECT_EQ(run.out.find("@@"), std::string::npos) << run.out;
}

TEST_P(LongJobs, AProgressMemberThatIsNoBooleanIsRefused)
{
    auto request = GetParam().request(folder, folder / "out.data", true, false);
    // 16 is the length of the text being replaced. The request has to be built with progress on,
    // or find() would return npos and replace() would throw.
    request.replace(request.find(R"("progress": true)"), 16, R"("progress": 1)");
    const auto run = runHost(folder.path(), request);
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    EXPECT_EQ(run.result()["error"].toString(), "Expected true or false: progress");
    // The refusal comes before any output file is made.
    EXPECT_FALSE(std::filesystem::exists(folder / "out.data"));
}

struct Cancel
{
    const char* name;
    // Called while the job is running, from the test's side of the process.
    std::function<void(LiveJob&)> stop;
};

// Returns void so that ASSERT can be used in it; a job that never reports progress ends the check
// there.
void expectCancelled(const TempDir& folder, const Job& job, const Cancel& cancel)
{
    const auto output = folder / "out.data";
    const std::string previous = "the previous output, kept byte for byte";
    writeText(output, previous);

    // Progress must be on, since its first event is the cue to stop, and the job must be long
    // enough to be still at work by then.
    LiveJob live(folder.path(), job.request(folder, output, true, true));
    // The first progress line: the job is at work, its handlers in place.
    ASSERT_TRUE(live.waitForEvent("progress", 120.0).isObject()) << job.name;
    cancel.stop(live);
    const auto run = live.finish(120.0, false);

    EXPECT_EQ(run.exitStatus, 1) << job.name << " " << cancel.name << run.out << run.err;
    // No signal ended the process: it caught the request to stop and left by itself with status 1,
    // after writing its reply.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(juce::JSON::toString(run.result(), true), R"({"ok": false, "error": "Cancelled"})") << run.out;
    EXPECT_EQ(readText(output), previous);
    // Looks at the names directly in the folder for a leftover partial file.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

TEST_P(LongJobs, ASignalOrACancelLineEndsTheJobAndKeepsThePreviousOutput)
{
    const Cancel ways[] = {
        {"SIGTERM", [](LiveJob& live) { ::kill(live.pid(), SIGTERM); }},
        {"SIGINT", [](LiveJob& live) { ::kill(live.pid(), SIGINT); }},
        {"SIGHUP", [](LiveJob& live) { ::kill(live.pid(), SIGHUP); }},
        {"cancel line", [](LiveJob& live) { live.send("cancel"); }},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.name);
        // Hides the fixture's folder, so each way of stopping starts from an empty one and a
        // leftover file can be blamed on the right way.
        TempDir folder;
        expectCancelled(folder, GetParam(), way);
    }
}

// The lambda puts the job's name in the test's name, as in
// Actions/LongJobs.WithoutProgressTheOutputHasNoLines/render.
INSTANTIATE_TEST_SUITE_P(Actions, LongJobs, ::testing::ValuesIn(jobs),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
} // namespace vorn
