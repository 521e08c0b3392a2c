// WAV, AIFF and FLAC sample files through the real binary: each action's
// round trip through such a file equals its raw path within the precision
// of the file's samples, and files that do not fit the request are refused.
#include "Requests.h"
#include "SampleFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

namespace vorn
{
namespace
{
using namespace vorn::test;

// The length and rate also appear as literals in the expected messages below ("2999 frames, fewer
// than 3000", "48000 Hz, not 44100 Hz"), so a change here must be made there too. 3000 is a
// multiple of neither block size requested, 256 or 512, so the last block is a partial one: 3000 =
// 11 * 256 + 184.
constexpr int frames = 3000;
constexpr int rate = 48000;

// One container and sample encoding pair, the parameter of the AudioFiles tests. Samples span -1
// to 1, so an int16 step is 1/32768, and rounding to the nearest step is off by at most 0.5/32768,
// about 0.000015. A float32 file must give the samples back unchanged, hence a step of 0.
struct FileKind
{
    // Serves both as the format name in requests and as the extension of the files the tests
    // create.
    const char* file;
    const char* sample;
    double step; // the largest round-trip error: half a step of the samples
};

// FLAC has no float32 row because the host refuses that pair, as
// BadFormatMembersAreRefusedBeforeAnyWork checks.
const FileKind kinds[] = {
    {"wav", "float32", 0.0},
    {"wav", "int24", 0.5 / 8388608.0},
    {"wav", "int16", 0.5 / 32768.0},
    {"aiff", "float32", 0.0},
    {"aiff", "int24", 0.5 / 8388608.0},
    {"aiff", "int16", 0.5 / 32768.0},
    {"flac", "int24", 0.5 / 8388608.0},
    {"flac", "int16", 0.5 / 32768.0},
};

// The long form of a format, with the encoding spelled out: {"file": "wav", "sample": "int16"}.
// Some requests below use the short form instead, just the name "wav".
std::string formatJson(const FileKind& kind)
{
    return std::string(R"({"file": ")") + kind.file + R"(", "sample": ")" + kind.sample + R"("})";
}

// Left then right, planar; full scale and beyond included (clipped in
// integer files, so kept within it here).
std::vector<float> planarSignal()
{
    std::vector<float> samples(2 * frames);
    for (int i = 0; i < frames; ++i)
    {
        // The two channels differ in amplitude, frequency and sign, so swapped or mixed channels
        // cannot pass for a correct round trip.
        samples[i] = 0.99f * std::sin(0.031f * i);
        // Frame 5 of the right channel jumps by 0.3, to about -0.40 between neighbours near -0.70,
        // so a shift by even one frame shows up as a large error.
        samples[frames + i] = -0.7f * std::cos(0.017f * i) + (i == 5 ? 0.3f : 0.0f);
    }
    // This is 32767.5 int16 steps, half a step above the largest int16 value 32767, so it meets
    // the int16 error limit exactly. A value of 1.0 would be clipped to 32767 and miss by a whole
    // step.
    samples[10] = 1.0f - 1.0f / 65536.0f;
    // Negative full scale is -32768 in int16 and so has an exact integer value, unlike positive
    // full scale.
    samples[11] = -1.0f;
    return samples;
}

// Turns L0 L1 ... R0 R1 ... into L0 R0 L1 R1 ..., the layout of the raw files that render reads
// and writes; fxtest and mixtest use planar ones. The input must hold 2 * frames values, since the
// loop runs to the constant and not to the vector's size.
std::vector<float> interleaved(const std::vector<float>& planar)
{
    std::vector<float> frames2(planar.size());
    for (int i = 0; i < frames; ++i)
    {
        frames2[2 * i] = planar[i];
        frames2[2 * i + 1] = planar[frames + i];
    }
    return frames2;
}

// Compares the largest absolute difference with the limit, so a failure reports a single number
// rather than thousands of samples. The size check ends only this function on failure; the calling
// test goes on.
void expectWithin(const std::vector<float>& actual, const std::vector<float>& expected, double step)
{
    ASSERT_EQ(actual.size(), expected.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(double(actual[i]) - double(expected[i])));
    // The factor 1.0001 leaves room for floating-point error when a sample lies right on the half
    // step, as the one at index 10 does. The 1e-12 leaves a limit that is practically exact when
    // the step is 0.
    EXPECT_LE(worst, step * 1.0001 + 1e-12);
}

// The helpers build requests by joining JSON text. Their format argument is pasted in unquoted, so
// it must itself be valid JSON, with "{}" for raw files on both sides. Paths go through
// jsonString, which quotes them.
class AudioFiles : public ::testing::TestWithParam<FileKind>
{
protected:
    // Runs the utility effect at width 1, which is expected to hand the signal through unchanged,
    // so the output can be compared with the input itself. That also makes it the tests' converter
    // between sound files and raw planar ones. Only the refusal test passes another sample rate.
    HostRun fxtest(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& format,
                   int sampleRate = rate)
    {
        return runHost(folder.path(), R"({"action": "fxtest", "type": "utility", "params": {"width": 1}, "sampleRate": )" +
                                          std::to_string(sampleRate) + R"(, "tempo": 120, "frames": )" +
                                          std::to_string(frames) + R"(, "block": 256, "inputPath": )" +
                                          jsonString(input.string()) + R"(, "outputPath": )" +
                                          jsonString(output.string()) + R"(, "format": )" + format + "}");
    }

    // Sends the file through the test plug-in. Results are compared with a raw render and not with
    // the signal, so the tests need not know what the plug-in does to it.
    HostRun render(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& format)
    {
        return runHost(folder.path(), R"({"action": "render", "pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) +
                                          R"(, "inputPath": )" + jsonString(input.string()) + R"(, "outputPath": )" +
                                          jsonString(output.string()) + R"(, "frames": )" + std::to_string(frames) +
                                          R"(, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4},)"
                                          R"( "format": )" + format + "}");
    }

    // Plays the asset as one clip over the whole length, without fades, at gain 1 and centre pan.
    // assetFormat is pasted straight after the path inside the asset object, so it must be empty
    // or start with a comma, as in , "format": "wav". The format argument belongs to the request
    // as a whole and covers the bounce.
    HostRun mixtest(const std::filesystem::path& asset, const std::string& assetFormat,
                    const std::filesystem::path& output, const std::string& format)
    {
        return runHost(folder.path(),
                       R"({"action": "mixtest", "sampleRate": 48000, "assets": [{"id": 1, "channels": 2, "frames": )" +
                           std::to_string(frames) + R"(, "path": )" + jsonString(asset.string()) + assetFormat +
                           R"(}], "mix": {"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": )" +
                           std::to_string(frames) +
                           R"(, "tracks": [{"clips": [{"asset": 1, "start": 0, "offset": 0, "length": )" +
                           std::to_string(frames) +
                           R"(, "fadeIn": 0, "fadeOut": 0, "gain": 1}], "gain": 1, "pan": 0, "audible": true}]},)"
                           R"( "frames": )" + std::to_string(frames) + R"(, "block": 512, "outputPath": )" +
                           jsonString(output.string()) + R"(, "format": )" + format + "}");
    }

    // A new fixture object is made for each test and kind, so files with the same names never meet
    // across tests.
    TempDir folder;
};

TEST_P(AudioFiles, RoundTripsEqualTheRawPathWithinTheSamplePrecision)
{
    const auto& kind = GetParam();
    const auto signal = planarSignal();
    writeFloats(folder / "in.planar", signal);
    writeFloats(folder / "in.frames", interleaved(signal));
    const auto file = folder / (std::string("sound.") + kind.file);

    // fxtest: raw in, the file out; then the file in, raw out.
    auto run = fxtest(folder / "in.planar", file, R"({"output": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    // The raw output has no encoding to lose precision in, so any difference from the signal comes
    // from the sound file.
    run = fxtest(file, folder / "back.planar", R"({"input": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    expectWithin(readFloats(folder / "back.planar"), signal, kind.step);
    // Read back once more and written again, the samples stay exactly as they are.
    run = fxtest(file, folder / ("again." + std::string(kind.file)),
                 R"({"input": )" + formatJson(kind) + R"(, "output": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    // Here the input is named in the short form, which leaves the encoding to be taken from the
    // file.
    run = fxtest(folder / ("again." + std::string(kind.file)), folder / "again.planar",
                 R"({"input": ")" + std::string(kind.file) + R"("})");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    // Exact equality is right even for integer files: the first pass may round, but its results
    // already lie on the sample grid, so a second pass has nothing left to round.
    EXPECT_EQ(readFloats(folder / "again.planar"), readFloats(folder / "back.planar"));

    // render: the file in equals the raw input's render; the file out reads
    // back as the raw output.
    run = render(folder / "in.frames", folder / "raw.out", "{}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    const auto rawRender = readFloats(folder / "raw.out");
    // The limit below is not scaled, so this holds only with a plug-in that does not enlarge a
    // difference in its input.
    run = render(file, folder / "fromfile.out", R"({"input": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    expectWithin(readFloats(folder / "fromfile.out"), rawRender, kind.step);
    const auto rendered = folder / (std::string("rendered.") + kind.file);
    run = render(folder / "in.frames", rendered, R"({"output": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    // fxtest decodes the rendered file into planar samples, which is why they are interleaved
    // again before the comparison with the raw render.
    run = fxtest(rendered, folder / "rendered.planar", R"({"input": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    expectWithin(interleaved(readFloats(folder / "rendered.planar")), rawRender, kind.step);

    // mixtest: an asset from the file plays as the raw asset does, and the
    // bounce written as the file reads back as the raw bounce.
    run = mixtest(folder / "in.planar", "", folder / "mix.planar", "{}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    const auto rawMix = readFloats(folder / "mix.planar");
    // Both ends go through the file here, so each may add half a step: for int16 the limit is 2 *
    // 0.5/32768, one whole step.
    run = mixtest(file, R"(, "format": )" + formatJson(kind), folder / ("mix." + std::string(kind.file)),
                  R"({"output": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    run = fxtest(folder / ("mix." + std::string(kind.file)), folder / "mixback.planar",
                 R"({"input": )" + formatJson(kind) + "}");
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    // Two roundings at most: the asset's and the bounce's.
    expectWithin(readFloats(folder / "mixback.planar"), rawMix, 2 * kind.step);
}

TEST_P(AudioFiles, FilesThatDoNotFitTheRequestAreRefused)
{
    const auto& kind = GetParam();
    writeFloats(folder / "in.planar", planarSignal());
    const auto file = folder / (std::string("sound.") + kind.file);
    // The correct file that several cases below misdescribe. Its request must succeed, or their
    // refusals would prove nothing.
    ASSERT_EQ(fxtest(folder / "in.planar", file, R"({"output": )" + formatJson(kind) + "}").exitStatus, 0);

    // A mono file and a stereo file one frame short, of the same kind,
    // written with the library directly.
    const auto writeSilence = [&](const std::filesystem::path& path, int channels, int count) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        const int major = std::string(kind.file) == "wav" ? SF_FORMAT_WAV
                          : std::string(kind.file) == "aiff" ? SF_FORMAT_AIFF : SF_FORMAT_FLAC;
        // These files are 16-bit whatever the kind's own encoding is. That does no harm, as the
        // requests that read them name the container alone and their faults lie in channels or
        // length.
        info.format = major | SF_FORMAT_PCM_16;
        SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sound, nullptr);
        // The buffer counts single samples, while sf_writef_short below counts frames, each
        // holding one sample per channel.
        const std::vector<short> silence(static_cast<std::size_t>(channels * count), 0);
        sf_writef_short(sound, silence.data(), count);
        // The file is complete only once it is closed, so this must happen before the host reads
        // it.
        sf_close(sound);
    };
    const auto mono = folder / (std::string("mono.") + kind.file);
    const auto shorter = folder / (std::string("short.") + kind.file);
    writeSilence(mono, 1, frames);
    writeSilence(shorter, 2, frames - 1);
    // Always differs from the kind under test: flac for wav, and wav for both aiff and flac.
    const std::string other = std::string(kind.file) == "wav" ? "flac" : "wav";
    const std::string input = R"({"input": ")" + std::string(kind.file) + R"("})";
    // The host runs while this array is being filled, so every request has finished before the
    // loop checks the first reply. The wrong encoding asked for is int24 for int16 files and int16
    // for the rest, never float32, which FLAC would refuse for another reason.
    const struct
    {
        HostRun run;
        std::string error;
    } cases[] = {
        {fxtest(file, folder / "o", input, 44100), "inputPath has a sample rate of 48000 Hz, not 44100 Hz"},
        {fxtest(mono, folder / "o", input), "inputPath has 1 channel(s), not 2"},
        {render(mono, folder / "o", input), "inputPath has 1 channel(s), not 2"},
        {render(shorter, folder / "o", input), "inputPath has 2999 frames, fewer than 3000"},
        {fxtest(shorter, folder / "o", input), "inputPath has 2999 frames, not 3000"},
        {fxtest(file, folder / "o", R"({"input": ")" + other + R"("})"),
         "inputPath is not a " + juce::String(other).toUpperCase().toStdString() + " file"},
        {fxtest(folder / "in.planar", folder / "o", input),
         "Cannot read inputPath as a " + juce::String(kind.file).toUpperCase().toStdString() + " file: "},
        {fxtest(file, folder / "o", R"({"input": {"file": ")" + std::string(kind.file) + R"(", "sample": ")" +
                                        (std::string(kind.sample) == "int16" ? "int24" : "int16") + R"("}})"),
         std::string("inputPath does not hold ") + (std::string(kind.sample) == "int16" ? "int24" : "int16") + " samples"},
        {mixtest(mono, R"(, "format": ")" + std::string(kind.file) + R"(")", folder / "o", "{}"),
         "Asset file has 1 channel(s), not 2"},
    };
    for (const auto& [run, error] : cases)
    {
        EXPECT_EQ(run.exitStatus, 1) << run.out;
        // Only the start of the reply is compared, because the message "Cannot read inputPath as a
        // ... file: " goes on with details of its own. A reply shorter than the expected text
        // still fails.
        EXPECT_EQ(run.result()["error"].toString().toStdString().substr(0, error.size()), error) << run.out;
    }
    // One check covers all the cases, since they share this output path and none may create it.
    EXPECT_FALSE(std::filesystem::exists(folder / "o"));
}

// Gives each test a readable suffix such as wav_int24. GoogleTest allows only letters, digits and
// underscores here and needs the names to be unique, which each container and encoding pair is.
INSTANTIATE_TEST_SUITE_P(Kinds, AudioFiles, ::testing::ValuesIn(kinds), [](const auto& info) {
    return std::string(info.param.file) + "_" + info.param.sample;
});

// Apart from its format member the request is a good one, with an input of 16 stereo frames that
// exists, so the format alone can cause the refusal.
TEST(AudioFileFormats, BadFormatMembersAreRefusedBeforeAnyWork)
{
    TempDir folder;
    writeFloats(folder / "in.planar", std::vector<float>(2 * 16, 0.25f));
    const struct
    {
        const char* format;
        const char* error;
    } cases[] = {
        {R"({"output": "mp3"})", "Unknown file format in format.output: mp3 (expected raw, wav, aiff or flac)"},
        {R"({"output": {"file": "flac", "sample": "float32"}})", "FLAC files hold int24 or int16 samples, not float32"},
        {R"({"output": {"file": "wav", "sample": "int8"}})",
         "Unknown sample encoding in format.output: int8 (expected float32, int24 or int16)"},
        {R"({"outptu": "wav"})", "Unknown member of format: outptu"},
        {R"("wav")", "Expected a JSON object: format"},
        {R"({"output": 5})", "Expected a format name or object: format.output"},
        {R"({"output": {"file": "raw", "sample": "int16"}})", "Raw files hold float32 samples only; leave out \"sample\": format.output"},
    };
    for (const auto& c : cases)
    {
        // The paths are relative and resolve against the working folder given in the options,
        // which is also where the check for "out" looks.
        const auto run = runHost(folder.path(), R"({"action": "fxtest", "type": "utility", "sampleRate": 48000, "tempo": 120,)"
                                                R"( "frames": 16, "block": 16, "inputPath": "in.planar", "outputPath": "out",)"
                                                R"( "format": )" + std::string(c.format) + "}",
                                 HostOptions{.workingFolder = folder.path()});
        EXPECT_EQ(run.exitStatus, 1) << c.format;
        // These messages are fixed texts, so they are compared whole and not just by their start.
        EXPECT_EQ(run.result()["error"].toString(), c.error) << c.format;
        EXPECT_FALSE(std::filesystem::exists(folder / "out"));
    }
}
} // namespace
} // namespace vorn
