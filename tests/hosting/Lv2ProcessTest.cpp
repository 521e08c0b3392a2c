// LV2 bundles through the real binary: the test bundle's careless plug-ins,
// the errors that name what is wrong with a path, a bundle or a state, and a
// table over every LV2 class of Debian's x42-plugins and zam-plugins (and
// zam's VST3 modules): each inspects and renders, or is refused by a message
// naming a real limit.
#include "Requests.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "TestPluginState.h"
#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace vorn
{
namespace
{
using namespace vorn::test;

// Inspects LV2 bundles and VST3 modules with the host program, renders sound through what it finds
// and reads the output file back as floats. A fixture writes one stretch of noise for each test
// and builds the requests. Inspecting comes before rendering, because the inspected entry supplies
// the identifier and tells whether to send notes. Renders share one output file, so it must be
// read before the next render. The tests of saved state also create plug-ins inside the test
// process, and the table and compressor tests need Debian packages installed.
constexpr int frames = 1500;

class Lv2 : public ::testing::Test
{
protected:
    // Runs before each test, and the fixed seed makes the noise the same for all of them, so a
    // failing sample can be reproduced.
    Lv2()
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        // Two values per frame, left and right in turn: 1500 frames give 3000 values.
        for (int i = 0; i < 2 * frames; ++i)
            input.push_back(noise(random));
        writeFloats(folder / "in.f32", input);
    }

    // Checks nothing itself, so that a caller can stop at a failed run; inspect() builds on it and
    // records the failure instead.
    HostRun inspectRun(const std::string& path) const
    {
        return runRequest(folder.path(), juce::JSON::parse("{\"action\": \"inspect\", \"pluginPath\": " + vorn::test::quoted(std::filesystem::path(path)) + "}"));
    }

    juce::var inspect(const std::string& path) const
    {
        const auto run = inspectRun(path);
        EXPECT_EQ(run.exitStatus, 0) << path << run.out << run.err;
        // After a failed run there may be no such member. The caller then gets an empty var, whose
        // size is 0.
        return run.result()["plugins"];
    }

    // Noise through an effect, a note through an instrument; `extra` adds members.
    HostRun render(const std::string& path, const juce::var& plugin, const juce::String& extra = {}) const
    {
        // The note starts at frame 100 and ends at 1300, both inside the 1500 frames rendered.
        const bool instrument = static_cast<bool>(plugin["isInstrument"]);
        const juce::String midi = instrument ? R"(, "midi": [{"sample": 100, "status": 144, "data1": 60, "data2": 100},
                                                              {"sample": 1300, "status": 128, "data1": 60, "data2": 0}])"
                                             : "";
        // `midi` and `extra` each bring their own leading comma, so either can be empty. The input
        // path is sent for instruments too.
        return runRequest(folder.path(),
                          juce::JSON::parse("{\"action\": \"render\", \"pluginPath\": " + vorn::test::quoted(std::filesystem::path(path))
                                            + ", \"identifier\": " + juce::JSON::toString(plugin["identifier"])
                                            + ", \"inputPath\": " + quoted(folder / "in.f32")
                                            + ", \"outputPath\": " + quoted(folder / "out.f32") + ", \"frames\": "
                                            + juce::String(frames)
                                            + R"(, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4})"
                                            + midi + extra + "}"));
    }

    // Runs the program once more on every call and returns the first entry with this name. An
    // unknown name is recorded as a failure and gives an empty var.
    juce::var testPlugin(const juce::String& name) const
    {
        const auto plugins = inspect(VORN_TEST_LV2);
        for (const auto& plugin : arrayOrNone(plugins))
            if (plugin["name"].toString() == name)
                return plugin;
        ADD_FAILURE() << "no plug-in " << name;
        return {};
    }

    // Renders a test plug-in and compares every sample with `gain` × input.
    void expectGain(const juce::String& name, float gain, const juce::String& extra = {})
    {
        // Returns void because of the fatal checks, which end just this function and not the
        // calling test.
        const auto run = render(VORN_TEST_LV2, testPlugin(name), extra);
        ASSERT_EQ(run.exitStatus, 0) << name << run.out << run.err;
        const auto out = readFloats(folder / "out.f32");
        // Must hold before the loop, which indexes both vectors by the output's size.
        ASSERT_EQ(out.size(), input.size()) << name;
        // Exact comparison works because the gains in use, 1 and 0.5, are powers of two and scale
        // a float without rounding. Sample i is held against input i, so a plug-in's reported
        // delay has to be gone from the file.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], gain * input[i]) << name << " sample " << i;
    }

    TempDir folder;
    // The same values as in.f32, kept to compare the output with.
    std::vector<float> input;
};

TEST_F(Lv2, BundleListsEveryPluginWithItsFormat)
{
    const auto plugins = inspect(VORN_TEST_LV2);
    ASSERT_EQ(plugins.size(), 3);
    const char* names[] = {"Vorn LV2 Gain", "Vorn LV2 Late Latency", "Vorn LV2 Prints"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(plugins[i]["name"].toString(), names[i]);
        EXPECT_EQ(plugins[i]["format"].toString(), "LV2");
        EXPECT_FALSE(static_cast<bool>(plugins[i]["isInstrument"]));
    }
    // The first plug-in's parameters: the gain port (0 to 2), at its default.
    ASSERT_EQ(plugins[0]["parameters"].size(), 1);
    EXPECT_EQ(plugins[0]["parameters"][0]["name"].toString(), "Gain");
    // Values are normalised to 0 to 1: 0.5 on a range of 0 to 2 is a gain of 1, so the default
    // leaves the signal unchanged.
    EXPECT_EQ(static_cast<double>(plugins[0]["parameters"][0]["value"]), 0.5);
    EXPECT_EQ(plugins[1]["parameters"].size(), 0);

    const auto vst3 = inspect(VORN_TEST_EFFECT_VST3);
    EXPECT_EQ(vst3[0]["format"].toString(), "VST3");
}

TEST_F(Lv2, AProcessThatEndsWithoutCleaningUpLeavesNoFolderBehind)
{
    // The framework's LV2 host needs the bundles of the LV2 vocabularies
    // (core, atom, units, ...) on disk: every process of a user shares one
    // folder of them, whole or absent, so a process that crashes leaves
    // nothing of its own in the temporary folder.
    const auto temporary = folder / "tmp";
    // An empty temporary folder of its own, so that whatever appears in it comes from the
    // processes started below.
    std::filesystem::create_directory(temporary);
    HostOptions options;
    options.environment.emplace_back("TMPDIR", temporary.string());
    const auto request = [&](const char* path) {
        return runRequest(folder.path(), juce::JSON::parse("{\"action\": \"inspect\", \"pluginPath\": " + quoted(std::filesystem::path(path)) + "}"),
                          options);
    };
    // Folders get a trailing slash so a file of the same name would not compare equal. Listing
    // order is unspecified, which is harmless here, as the first listing is required to hold one
    // name.
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary))
            names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
        return names;
    };
    const auto first = request(VORN_TEST_LV2);
    ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
    const auto shared = entries();
    // Fatal, since the next lines use the first name.
    ASSERT_EQ(shared.size(), 1u);
    // rfind with position 0 can match only at the start, which makes it a "starts with" test.
    EXPECT_EQ(shared[0].rfind("juce_lv2_", 0), 0u) << shared[0];
    // Looks inside the folder, since one that merely exists could still be empty.
    EXPECT_TRUE(std::filesystem::exists(temporary / shared[0] / "core.lv2" / "manifest.ttl"));

    // The crash comes between two good runs: the last one must still work with the shared folder,
    // and the listing must be the one taken after the first.
    const auto crashed = request(VORN_TEST_CRASH_LV2);
    EXPECT_NE(crashed.exitStatus, 0) << crashed.out;
    EXPECT_EQ(request(VORN_TEST_LV2).exitStatus, 0);
    EXPECT_EQ(entries(), shared);
}

TEST_F(Lv2, ParametersLateLatencyAndPrintingPlugins)
{
    expectGain("Vorn LV2 Gain", 1.0f);
    // 0.25 on the range of 0 to 2 is a gain of 0.5.
    expectGain("Vorn LV2 Gain", 0.5f, R"(, "parameters": [{"index": 0, "value": 0.25}])");
    // Delays by 64 frames and says so only after its first block.
    expectGain("Vorn LV2 Late Latency", 1.0f);

    // What a plug-in prints never reaches the protocol's standard output.
    const auto run = render(VORN_TEST_LV2, testPlugin("Vorn LV2 Prints"));
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("prints:"), std::string::npos) << run.out;
    // The text is not lost but turns up on standard error.
    EXPECT_NE(run.err.find("prints: run"), std::string::npos) << run.err;
    EXPECT_TRUE(static_cast<bool>(run.result()["ok"]));
}

TEST_F(Lv2, PathBundleIdentifierAndStateErrors)
{
    // The three wrong paths differ: a folder without a manifest, a plain file with the right
    // ending, and nothing at all. They share one message.
    std::filesystem::create_directory(folder / "NoManifest.lv2");
    std::filesystem::create_directory(folder / "Empty.lv2");
    // This manifest declares a prefix and no plug-in, so the bundle passes the path check and
    // fails later, with an error of its own.
    writeText(folder / "Empty.lv2" / "manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n");
    writeText(folder / "manifest.lv2", "a file, not a bundle");
    writeText(folder / "text.state", "not a state of any plug-in");
    // A real state of the other format, to be refused by the LV2 plug-in, just as the LV2 state
    // saved below is refused by the VST3 one.
    writeTestPluginState(VORN_TEST_EFFECT_VST3, {{0, 0.5f}}, (folder / "vst3.state").string());
    {
        const auto reference = readPluginReference(object({{"pluginPath", VORN_TEST_LV2}}));
        // The instance is declared after the selection that creates it, so it is destroyed first
        // when the block ends, before any of the runs below.
        SelectedPlugin selection(reference);
        const auto instance = selection.create(*selection.choose(reference), 48000.0);
        saveState(*instance, juce::String((folder / "lv2.state").string()));
    }

    const auto pathError = "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle";
    // `extra` needs its leading comma, and `failure` is the complete message. In the identifier
    // case, the plug-in's plain URI is refused although it appears in saved states; what counts is
    // the identifier that "inspect" reports.
    const struct { std::string path; juce::String extra; std::string failure; } cases[] = {
        {(folder / "NoManifest.lv2").string(), {}, pathError},
        {(folder / "manifest.lv2").string(), {}, pathError},
        {(folder / "Missing.lv2").string(), {}, pathError},
        {(folder / "Empty.lv2").string(), {}, "No LV2 plug-ins found in selected bundle"},
        {VORN_TEST_LV2, R"(, "identifier": "urn:vorn:test:lv2:gain")", "identifier does not match a plug-in in selected .lv2 bundle"},
        {VORN_TEST_LV2, ", \"statePath\": " + quoted(folder / "vst3.state"), "State file is damaged or not an LV2 plug-in state"},
        {VORN_TEST_LV2, ", \"statePath\": " + quoted(folder / "text.state"), "State file is damaged or not an LV2 plug-in state"},
        // The state of another LV2 plug-in.
        {VORN_TEST_LV2, ", \"identifier\": " + juce::JSON::toString(testPlugin("Vorn LV2 Prints")["identifier"])
                            + ", \"statePath\": " + quoted(folder / "lv2.state"),
         "State file is damaged or not an LV2 plug-in state"},
        {VORN_TEST_EFFECT_VST3, ", \"statePath\": " + quoted(folder / "lv2.state"), "State file is damaged or not a VST3 plug-in state"},
    };
    for (const auto& c : cases)
    {
        // render() cannot be used here: it needs an inspected entry and always sends an
        // identifier, while several of these cases must go without one.
        const auto run = runRequest(folder.path(),
                                    juce::JSON::parse("{\"action\": \"render\", \"pluginPath\": " + vorn::test::quoted(std::filesystem::path(c.path))
                                                      + ", \"inputPath\": " + quoted(folder / "in.f32")
                                                      + ", \"outputPath\": " + quoted(folder / "out.f32")
                                                      + R"(, "frames": 100, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4})"
                                                      + c.extra + "}"));
        EXPECT_EQ(run.exitStatus, 1) << c.path << run.out << run.err;
        EXPECT_EQ(run.result()["error"].toString().toStdString(), c.failure) << c.path;
    }
}

// The state the host saves is what it reads back: the gain set by a parameter
// comes back in a fresh instance.
TEST_F(Lv2, StateRoundTrip)
{
    const auto reference = readPluginReference(object({{"pluginPath", VORN_TEST_LV2}}));
    SelectedPlugin selection(reference);
    const auto* gain = selection.choose(reference);
    {
        const auto instance = selection.create(*gain, 48000.0);
        // 0.25 differs from the default of 0.5, so a state that restored nothing would be noticed.
        instance->getParameters()[0]->setValueNotifyingHost(0.25f);
        saveState(*instance, juce::String((folder / "gain.state").string()));
    }
    const auto text = readText(folder / "gain.state");
    // The saved file is readable text that names its plug-in by URI. It also shows that choosing
    // without an identifier picked the gain plug-in.
    EXPECT_NE(text.find("urn:vorn:test:lv2:gain"), std::string::npos) << text;

    // A copy, so the original reference stays without a state.
    auto withState = reference;
    withState.statePath = juce::String((folder / "gain.state").string());
    const auto instance = selection.create(*gain, 48000.0);
    // The new instance starts at the default, which proves that the 0.25 found afterwards came
    // from the file.
    EXPECT_EQ(instance->getParameters()[0]->getValue(), 0.5f);
    loadSettings(*instance, withState);
    EXPECT_EQ(instance->getParameters()[0]->getValue(), 0.25f);
    // The same file through the host program: the stored 0.25 must come out as a gain of 0.5.
    expectGain("Vorn LV2 Gain", 0.5f, ", \"statePath\": " + quoted(folder / "gain.state"));
}

// Every bundle or module a Debian package installs, from its file list.
std::vector<std::string> packaged(const char* package, const std::string& suffix)
{
    // A package that is not installed has no such list. The stream then fails to open, the loop
    // never runs and the caller gets an empty result, which it must check.
    std::ifstream list(std::string("/var/lib/dpkg/info/") + package + ".list");
    std::vector<std::string> found;
    // A line ending in "/manifest.ttl" is cut back to its bundle, so "/a/b.lv2/manifest.ttl" gives
    // "/a/b.lv2". With another suffix the line is kept whole. The size test comes first and keeps
    // the offset from wrapping below zero.
    for (std::string line; std::getline(list, line);)
        if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(line.substr(0, line.size() - (suffix == "/manifest.ttl" ? suffix.size() : 0)));
    return found;
}

// What refuses a class: it processes no audio, or only more channels than
// two (surround meters). Any other error fails the table.
const std::set<std::string> realLimits = {"Plugin has no audio output bus", "Effect has no audio input bus",
                                          "Plugin requires an incompatible bus layout (stereo main output only)"};

TEST_F(Lv2, EveryClassOfDebiansPluginPackages)
{
    std::vector<std::string> paths;
    for (const auto* package : {"x42-plugins", "zam-plugins"})
    {
        const auto bundles = packaged(package, "/manifest.ttl");
        // An empty list would let the table pass without trying a single plug-in.
        ASSERT_FALSE(bundles.empty()) << package << " is not installed (scripts/install-deps.sh installs it)";
        paths.insert(paths.end(), bundles.begin(), bundles.end());
    }
    const auto modules = packaged("zam-plugins", ".vst3");
    ASSERT_FALSE(modules.empty());
    paths.insert(paths.end(), modules.begin(), modules.end());

    int rendered = 0;
    int refused = 0;
    for (const auto& path : paths)
    {
        const auto inspected = inspectRun(path);
        ASSERT_EQ(inspected.exitStatus, 0) << path << inspected.out << inspected.err;
        const auto plugins = inspected.result()["plugins"];
        // Also makes the dereference below valid: a var that is no array has size 0, and
        // getArray() would return null for it.
        ASSERT_GT(plugins.size(), 0) << path;
        for (const auto& plugin : *plugins.getArray())
        {
            const auto name = plugin["name"].toString();
            EXPECT_EQ(plugin["format"].toString(), path.find(".vst3") != std::string::npos ? "VST3" : "LV2") << name;
            // Passing the entry selects this class by its identifier, so a bundle with several has
            // each of them rendered.
            const auto run = render(path, plugin);
            // A crash is never counted as a refusal.
            EXPECT_EQ(run.signal, 0) << name << run.err;
            // Both must match, the exit status and the exact message. The loop then skips reading
            // out.f32, which may still hold the sound of an earlier plug-in.
            if (run.exitStatus == 1 && realLimits.count(run.result()["error"].toString().toStdString()) == 1)
            {
                ++refused;
                continue;
            }
            ASSERT_EQ(run.exitStatus, 0) << path << " " << name << run.out << run.err;
            ++rendered;
            const auto out = readFloats(folder / "out.f32");
            // Two floats for each of the 1500 frames, 3000 in all: neither cut short nor extended
            // by latency or tail.
            ASSERT_EQ(out.size(), 2u * frames) << name;
            // Catches NaN as well as infinity.
            for (const float sample : out)
                ASSERT_TRUE(std::isfinite(sample)) << name;
        }
    }
}
// The largest |sample| of frames [from, to) of an interleaved stereo file.
float peakOf(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    float peak = 0.0f;
    // Frames become indices by doubling: frames 12000 to 24000 are values 24000 to 47999, both
    // channels. The size test stops at the end of a shorter file, and an empty one gives a peak of
    // 0.
    for (std::size_t i = 2 * from; i < 2 * to && i < samples.size(); ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

// Debian's zam side-chain compressor, whose LV2 side-chain port the framework
// folds into the main input: with its external side-chain on, a loud key
// ducks a steady tone, silence leaves it (measured levels, settled after the
// attack).
TEST_F(Lv2, ZamCompressorDucksTheSignalWithItsKey)
{
    // Half a second at 48000 Hz; the shorter `frames` of the fixture is not used in this test.
    constexpr int length = 24000;
    std::vector<float> tone;
    std::vector<float> key;
    for (int i = 0; i < length; ++i)
    {
        // A 440 Hz tone with a peak of 0.25, the level an unducked output should stay close to.
        const float sample = 0.25f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
        tone.insert(tone.end(), {sample, sample});
        // The key is much louder, 0.9, and at another pitch.
        const float loud = 0.9f * std::sin(2.0f * 3.14159265f * 100.0f * static_cast<float>(i) / 48000.0f);
        key.insert(key.end(), {loud, loud});
    }
    writeFloats(folder / "tone.f32", tone);
    writeFloats(folder / "key.f32", key);

    for (const std::string path : {"/usr/lib/lv2/ZamCompX2.lv2"})
    {
        SCOPED_TRACE(path);
        const auto plugins = inspect(path);
        ASSERT_EQ(plugins.size(), 1);
        // Threshold -40 dB, ratio 20, and the side-chain switched to the
        // external input by its own text.
        const juce::String settings = R"(, "parameters": [{"name": "Threshold", "value": 0.5}, {"name": "Ratio", "value": 1}, )"
                                      R"({"name": "Sidechain", "text": "On"}])";
        // Builds its own request since the input is the tone and not the fixture's noise. The
        // settings are the same with and without a key, so a difference in level comes from the
        // key alone.
        const auto run = [&](const juce::String& extra) {
            const auto request = juce::JSON::parse(
                "{\"action\": \"render\", \"pluginPath\": " + vorn::test::quoted(std::filesystem::path(path)) + ", \"inputPath\": " + quoted(folder / "tone.f32")
                + ", \"outputPath\": " + quoted(folder / "out.f32") + ", \"frames\": " + juce::String(length)
                + R"(, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4})" + settings + extra + "}");
            const auto result = runRequest(folder.path(), request);
            EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
            // Measures the second half, from frame 12000 on, when the compressor has settled. The
            // file is read before the next run writes over it.
            return peakOf(readFloats(folder / "out.f32"), length / 2, length);
        };
        const float keyed = run(", \"keyPath\": " + quoted(folder / "key.f32"));
        // The side-chain stays switched to the external input, but no key file is given.
        const float unkeyed = run({});
        // Close to the tone's own 0.25, so it rules out a compressor that turns the tone down in
        // either case.
        EXPECT_GT(unkeyed, 0.2f);
        // With an unkeyed peak of 0.25, the keyed one has to stay below 0.125.
        EXPECT_LT(keyed, 0.5f * unkeyed) << "keyed " << keyed << ", unkeyed " << unkeyed;
    }
}

} // namespace
} // namespace vorn
