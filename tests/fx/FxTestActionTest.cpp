// The "fxtest" action through the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <string>

#include "EffectHarness.h"
#include "app/Json.h"
#include "HostProcess.h"
#include "SampleFiles.h"
#include "TempDir.h"

namespace vorn::fx::test {
namespace {

using vorn::test::jsonString;
using vorn::test::readFloats;
using vorn::test::runHost;
using vorn::test::TempDir;
using vorn::test::writeFloats;

// Lays the samples out as the action's files hold them: the whole left channel, then the whole
// right one. Frame i of the right channel is at index frames + i.
std::vector<float> planar(const Stereo& s)
{
    std::vector<float> out = s.left;
    out.insert(out.end(), s.right.begin(), s.right.end());
    return out;
}

// Gives each test a temporary directory of its own. `dir` must stay the first member, since the
// two paths are initialised from it. `request` reads the paths when it is called, so a test may
// point them elsewhere beforehand.
struct FxTestRun : ::testing::Test
{
    TempDir dir;
    std::string input = (dir / "in.raw").string();
    std::string output = (dir / "out.raw").string();

    std::string request(const std::string& type, const std::string& params, long frames, long block = 512, const std::string& extra = "")
    {
        // `params` goes in as raw JSON and is left out altogether when empty. `extra` is appended
        // as it stands, so it has to begin with a comma. The paths pass through `jsonString`,
        // which quotes them.
        return "{\"action\": \"fxtest\", \"type\": \"" + type + "\", \"sampleRate\": 48000, \"tempo\": 120, \"frames\": " + std::to_string(frames)
            + ", \"block\": " + std::to_string(block) + ", \"inputPath\": " + jsonString(input) + ", \"outputPath\": " + jsonString(output)
            + (params.empty() ? "" : ", \"params\": " + params) + extra + "}";
    }

    // Runs the request and returns the error message, or "" on success.
    std::string errorOf(const std::string& json)
    {
        const auto run = runHost(dir.path(), json);
        const juce::var result = run.result();
        if (static_cast<bool>(result["ok"])) return "";
        // A reply without "ok" must come with exit status 1, so each test that expects an error
        // message checks the status as well.
        EXPECT_EQ(run.exitStatus, 1);
        return result["error"].toString().toStdString();
    }
};

TEST_F(FxTestRun, UtilityWithAllZeroParametersWritesTheMid)
{
    const Stereo in = noise(0.8, 1000);
    writeFloats(input, planar(in));
    const auto run = runHost(dir.path(), request("utility", "", 1000));
    EXPECT_EQ(run.exitStatus, 0);
    // Compares the reply as text, so the order of its members and the absence of others count too.
    EXPECT_EQ(juce::JSON::toString(run.result(), true), R"({"ok": true, "frames": 1000})");
    const std::vector<float> out = readFloats(output);
    ASSERT_EQ(out.size(), 2000u);
    for (int i = 0; i < 1000; ++i)
    {
        // The sum is formed in double and rounded to float once. The comparison is exact, so the
        // effect has to arrive at the same rounding.
        const float mid = float((double(in.left[i]) + in.right[i]) / 2);
        ASSERT_EQ(out[i], mid) << i;
        ASSERT_EQ(out[1000 + i], mid) << i;
    }
}

TEST_F(FxTestRun, ProcessesInBlocksWithParametersAndKey)
{
    // Compressor keyed by a silent signal in blocks of 4: nothing is reduced, makeup applies.
    const Stereo in = noise(0.9, 10);
    writeFloats(input, planar(in));
    writeFloats(dir / "key.raw", planar(constant(0, 0, 10)));
    const std::string params = R"({"threshold": -30, "ratio": 8, "makeup": 6, "mix": 1, "keyHigh": 20000})";
    // Ten frames in blocks of 4 make blocks of 4, 4 and 2, so a short last block is covered for
    // the key file as well.
    ASSERT_EQ(errorOf(request("compressor", params, 10, 4, ", \"keyPath\": " + jsonString((dir / "key.raw").string()))), "");
    const std::vector<float> keyed = readFloats(output);
    // 1.9952623 is 10^(6/20), the 6 dB of makeup gain.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(keyed[i], in.left[i] * 1.9952623, 1e-6) << i;

    // Without the key the loud main signal is compressed.
    ASSERT_EQ(errorOf(request("compressor", params, 10, 4)), "");
    auto direct = makeEffect("compressor", { { "threshold", -30 }, { "ratio", 8 }, { "makeup", 6 }, { "mix", 1 }, { "keyHigh", 20000 } });
    Stereo expected = in;
    // Uses the same block size of 4 as the request, because the samples are compared for exact
    // equality.
    run(*direct, expected, nullptr, 4);
    EXPECT_EQ(readFloats(output), planar(expected));
}

TEST_F(FxTestRun, LongInputsWithKeysMatchProcessingInMemory)
{
    // Longer than the stretches the action reads and writes at a time, with
    // blocks that do not divide them: the same samples as the effect gives
    // in memory, on both channels and through the key.
    const int frames = 100003;
    const Stereo in = noise(0.9, frames, 3), key = noise(0.5, frames, 4);
    writeFloats(input, planar(in));
    writeFloats(dir / "key.raw", planar(key));
    // These must stay equal to the JSON parameters in the loop, as the expected samples come from
    // them.
    const Settings settings = { { "threshold", -20 }, { "ratio", 4 }, { "attack", 1 }, { "release", 50 }, { "mix", 1 }, { "keyHigh", 20000 } };
    for (const int block : { 1000, 40000 })
    {
        ASSERT_EQ(errorOf(request("compressor", R"({"threshold": -20, "ratio": 4, "attack": 1, "release": 50, "mix": 1, "keyHigh": 20000})", frames,
                                  block, ", \"keyPath\": " + jsonString((dir / "key.raw").string()))),
                  "");
        // A new effect for each block size: a used one would start with the compressor state of
        // the previous pass, whereas each request starts a new process.
        auto direct = makeEffect("compressor", settings);
        Stereo expected = in;
        run(*direct, expected, &key, block);
        EXPECT_EQ(readFloats(output), planar(expected)) << block;
    }
}

TEST_F(FxTestRun, InputAndOutputMayBeOneFile)
{
    writeFloats(input, planar(constant(0.5, 0.25, 8)));
    output = input;
    // About -6.02 dB halves the samples and a width of 1 keeps the channels apart. The first left
    // sample goes from 0.5 to 0.25 and the last right one, at index 15, from 0.25 to 0.125.
    ASSERT_EQ(errorOf(request("utility", R"({"width": 1, "gain": -6.020599913279624})", 8)), "");
    const std::vector<float> out = readFloats(input);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_NEAR(out[0], 0.25, 1e-7);
    EXPECT_NEAR(out[15], 0.125, 1e-7);
}

TEST_F(FxTestRun, InputSizeMustMatchFrames)
{
    // Three frames of two channels at 4 bytes make 24 bytes. One byte less, one more and an empty
    // file are refused, and the exact size is accepted below.
    for (std::size_t bytes : { 23u, 25u, 0u })
    {
        std::ofstream(input, std::ios::binary | std::ios::trunc) << std::string(bytes, '\0');
        EXPECT_EQ(errorOf(request("utility", "", 3)), "Input size mismatch") << bytes;
    }
    std::ofstream(input, std::ios::binary | std::ios::trunc) << std::string(24, '\0');
    EXPECT_EQ(errorOf(request("utility", "", 3)), "");
    // 16 bytes hold two frames, one fewer than requested. The input is valid by now, so the
    // message must come from the key.
    std::ofstream(dir / "key.raw", std::ios::binary | std::ios::trunc) << std::string(16, '\0');
    EXPECT_EQ(errorOf(request("gate", "", 3, 512, ", \"keyPath\": " + jsonString((dir / "key.raw").string()))), "Key size mismatch");
}

TEST_F(FxTestRun, BadRequestsGiveTheirMessages)
{
    writeFloats(input, planar(constant(0.1, 0.1, 4)));
    const std::string ok = request("utility", "", 4);
    // Both helpers start from a request that works and alter one member, so the message can be
    // blamed on that member alone.
    auto without = [&](const std::string& member) {
        juce::var json = juce::JSON::parse(juce::String(ok));
        json.getDynamicObject()->removeProperty(juce::Identifier(member));
        return juce::JSON::toString(json, true).toStdString();
    };
    // The member's value is spliced in as raw JSON text.
    auto with = [&](const std::string& member, const std::string& value) {
        juce::var json = juce::JSON::parse(juce::String(ok));
        // A placeholder string is stored first and then replaced in the finished text, quotes
        // included. Values such as 1e400 thus reach the host as written, without passing through a
        // JSON value here.
        json.getDynamicObject()->setProperty(juce::Identifier(member), "@@value@@");
        return juce::JSON::toString(json, true).replace("\"@@value@@\"", juce::String(value)).toStdString();
    };
    struct Case { std::string json; std::string message; };
    // The bad numbers lie just past a limit where there is one: 7999 is one below the lowest rate,
    // and 67108865 is one above 2^26. 1e400 is too large for a double and so counts as nonfinite.
    // The case with "nope" has two faults, and its message shows which is found first.
    const Case cases[] = {
        { request("Chorus", "", 4), "Unknown built-in effect" },
        // The numeric members are read before the effect is looked up.
        { request("nope", "", 4, 0), "Out-of-range/nonfinite number: block" },
        { without("type"), "Missing field: type" },
        { without("outputPath"), "Missing field: outputPath" },
        { without("inputPath"), "Missing field: inputPath" },
        { with("type", "5"), "Expected nonempty string: type" },
        { with("sampleRate", "\"48000\""), "Expected number: sampleRate" },
        { with("sampleRate", "7999"), "Out-of-range/nonfinite number: sampleRate" },
        { with("tempo", "1001"), "Out-of-range/nonfinite number: tempo" },
        { with("frames", "67108865"), "Out-of-range/nonfinite number: frames" },
        { with("frames", "2.5"), "Expected integer: frames" },
        { with("params", R"({"gain": 1e400})"), "Nonfinite effect parameter" },
        { with("outputPath", jsonString((dir / "no" / "such" / "folder.raw").string())), "Output write failed" },
        { with("outputPath", jsonString(dir.path().string())), "outputPath must be a regular file" },
        { with("outputPath", jsonString("/dev/full")), "outputPath must be a regular file" },
        { with("outputPath", jsonString((dir / "fifo").string())), "outputPath must be a regular file" },
    };
    // The FIFO has to exist before the cases run. Opening one for writing normally blocks until a
    // reader appears, so the host must look at the file type before it opens the output, or this
    // test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.json), c.message) << c.json;

    // A missing input fails in the size query, with the file system's own text.
    const std::string missing = errorOf(with("inputPath", jsonString((dir / "missing.raw").string())));
    EXPECT_NE(missing.find("missing.raw"), std::string::npos) << missing;
}

TEST_F(FxTestRun, AFailedWriteIsReportedAndKeepsThePreviousOutput)
{
    // 1000 frames are 8000 bytes; the file system takes 4096, as a full disk would.
    writeFloats(input, planar(constant(0.1, 0.1, 1000)));
    // The temporary stream is closed at the end of the statement, so the old content is on disk
    // before the host starts.
    std::ofstream(output, std::ios::binary) << "previous";
    vorn::test::HostOptions options;
    options.fileSizeLimit = 4096;
    const auto run = runHost(dir.path(), request("utility", "", 1000), options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.result()["error"].toString(), "Output write failed");
    EXPECT_EQ(vorn::test::readText(output), "previous");
    // The failed attempt may not leave its partial file behind either, so every name in the
    // directory is looked at.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

TEST_F(FxTestRun, ErrorsEchoingControlCharactersAreValidJson)
{
    // The missing input's name comes back in the file system's message, with
    // the same escapes whatever the framework's version: control characters
    // and everything beyond ASCII as \u escapes.
    const std::string name = R"(in\u0007\u001f\u00e9\ud83c\udfb5.raw)";
    // Replaces the six characters of "in.raw" in the finished request. The name is a raw string,
    // so its backslashes reach the host as JSON escapes. No input file is written, which makes the
    // size query fail and report the name.
    const auto run = runHost(dir.path(), request("utility", "", 4).replace(request("utility", "", 4).find("in.raw"), 6, name));
    EXPECT_EQ(run.exitStatus, 1);
    // Takes the last line of the output. The search starts at size - 2 to step over the final
    // newline; if there is no earlier one, npos + 1 wraps to 0 and the whole output is used.
    const auto line = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    const auto reply = vorn::parseJson(line);
    // The decoded reply must hold the real control character, while the raw line must hold the
    // escapes spelled as they were sent, lower-case hex digits included.
    EXPECT_NE(reply["error"].toString().indexOf(juce::String::charToString(7)), -1) << line;
    EXPECT_NE(line.find(name), std::string::npos) << line;
}

TEST_F(FxTestRun, AnInputLongerThan64MiBIsProcessedToItsLastFrame)
{
    // Three minutes at 48 kHz (66 MiB): zeros, with a marker in the last
    // frame of each channel. The file is sparse, so the fixture stays small.
    constexpr std::int64_t frames = 3 * 60 * 48000;
    {
        // The inner scope closes the stream, so both markers are written out before the host reads
        // the file.
        std::ofstream big(input, std::ios::binary | std::ios::trunc);
        const float left = 0.5f;
        const float right = -0.25f;
        // The last left sample is number frames - 1 and the last right one number 2 * frames - 1,
        // each 4 bytes long. Seeking past the end leaves a gap that reads as zeros.
        big.seekp((frames - 1) * 4);
        big.write(reinterpret_cast<const char*>(&left), 4);
        big.seekp((2 * frames - 1) * 4);
        big.write(reinterpret_cast<const char*>(&right), 4);
    }
    ASSERT_EQ(errorOf(request("utility", R"({"width": 1, "gain": -6.020599913279624})", frames)), "");
    // 8640000 frames at 8 bytes make 69120000 bytes, above the 67108864 of 64 MiB.
    ASSERT_EQ(std::filesystem::file_size(output), static_cast<std::uintmax_t>(frames) * 8);
    std::ifstream out(output, std::ios::binary);
    float last[2] {};
    out.seekg((frames - 1) * 4);
    out.read(reinterpret_cast<char*>(&last[0]), 4);
    out.seekg((2 * frames - 1) * 4);
    out.read(reinterpret_cast<char*>(&last[1]), 4);
    EXPECT_NEAR(last[0], 0.25, 1e-7);
    EXPECT_NEAR(last[1], -0.125, 1e-7);
}

TEST_F(FxTestRun, FileMessagesNameTheFileTheyAreAbout)
{
    writeFloats(input, planar(constant(0.1, 0.1, 4)));
    const auto keyFile = dir / "key.raw";
    const auto withKey = [&] { return request("gate", "", 4, 512, ", \"keyPath\": " + jsonString(keyFile.string())); };
    std::vector<float> bad = planar(constant(0.1, 0.1, 4));
    // Of the eight samples, index 5 is the second one of the right channel, so a check that
    // stopped after the left channel would miss it.
    bad[5] = std::numeric_limits<float>::infinity();
    writeFloats(keyFile, bad);
    EXPECT_EQ(errorOf(withKey()), "Key contains a nonfinite sample");
    writeFloats(input, bad);
    writeFloats(keyFile, planar(constant(0.1, 0.1, 4)));
    EXPECT_EQ(errorOf(withKey()), "Input contains a nonfinite sample");
    // The input still holds the infinite sample here, yet the message must name the missing key:
    // its absence has to be noticed before the input's samples are judged.
    std::filesystem::remove(keyFile);
    EXPECT_NE(errorOf(withKey()).find("key.raw"), std::string::npos) << errorOf(withKey());
}

} // namespace
} // namespace vorn::fx::test
