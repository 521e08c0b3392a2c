// The "preview" action through the real binary: sound recorded from the test
// audio device (a jackd dummy server at 48 kHz), windows on the test display,
// command lines on standard input.
#include "LiveComponents.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "hosting/Requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <limits>
#include <thread>

namespace vorn::test
{
namespace
{
// The valid base request that the tests alter one part at a time. Paths go through jsonString so
// that their characters cannot break the JSON text.
juce::var previewRequest(const std::string& pluginPath, const std::filesystem::path& input, int frames, double rate)
{
    return juce::JSON::parse("{\"action\": \"preview\", \"pluginPath\": " + jsonString(pluginPath) +
                             ", \"inputPath\": " + jsonString(input.string()) + ", \"frames\": " +
                             std::to_string(frames) + ", \"sampleRate\": " + std::to_string(rate) +
                             ", \"tempo\": 120, \"timeSig\": {\"num\": 4, \"den\": 4}}");
}

// `frames` frames of a constant left and right value.
void writeConstant(const std::filesystem::path& file, int frames, float left, float right)
{
    // Samples are interleaved left, right, so each frame takes two floats, or 8 bytes, in the
    // file.
    std::vector<float> samples;
    for (int k = 0; k < frames; ++k)
    {
        samples.push_back(left);
        samples.push_back(right);
    }
    writeFloats(file, samples);
}

// How many recorded frames hold (left, right), within what the device's
// sample format keeps.
int framesHolding(const std::vector<float>& recorded, float left, float right)
{
    int count = 0;
    // Steps a whole frame at a time, and the i + 1 bound ignores a lone sample at the end. The
    // tolerance of 0.002 is far below the gap between the levels compared here, such as 0.5 and
    // 0.25, so one level is not counted as another.
    for (size_t i = 0; i + 1 < recorded.size(); i += 2)
        if (std::abs(recorded[i] - left) < 2e-3f && std::abs(recorded[i + 1] - right) < 2e-3f)
            ++count;
    return count;
}

// The first recorded frame holding (left, right), or -1.
long firstHolding(const std::vector<float>& recorded, float left, float right)
{
    // The index counts samples, so it is halved to give a frame: a match at i = 6 is frame 3.
    for (size_t i = 0; i + 1 < recorded.size(); i += 2)
        if (std::abs(recorded[i] - left) < 2e-3f && std::abs(recorded[i + 1] - right) < 2e-3f)
            return static_cast<long>(i / 2);
    return -1;
}

// Real waiting time, during which the preview in the other process goes on playing into the
// recording.
void pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string requestText(const juce::var& request)
{
    // The second argument asks for the JSON on a single line.
    return juce::JSON::toString(request, true).toStdString();
}
} // namespace

TEST(PreviewAction, PlaysA44100LoopResampledOnTheDeviceAndAppliesParameterLines)
{
    TempDir folder;
    // A constant signal stays the same constant when resampled, so the levels can be checked
    // without knowing where in the loop the recording starts.
    writeConstant(folder / "in.raw", 44100, 0.5f, -0.25f);
    // Set up before the host starts, so that the first sound is in the recording too.
    DeviceRecording recording(folder / "device.raw", 9.0);
    LiveJob host(folder.path(), requestText(previewRequest(VORN_TEST_EFFECT_VST3, folder / "in.raw", 44100, 44100)),
                     liveOptions());
    // The effect's editor (360 x 180) under the 34-pixel header, at least 420 wide.
    EXPECT_EQ(waitForWindow("Live: Vorn Test Effect", 60, "420x214"), "420x214");
    // At 48 kHz this is about 120000 frames at full gain. The check below asks for more than
    // 48000, which leaves room for a device that opens late.
    pause(2.5);
    // An unreadable line, and then a value beyond the normalised range of 0 to 1, must not end the
    // preview: the 0.5 sent after them still has to arrive.
    host.send("not json");
    host.send(R"({"index": 0, "value": 2})");
    host.send(R"({"index": 0, "value": 0.5})");
    pause(2.5);
    host.send(R"({"close": true})");
    const auto run = host.finish();
    // An assertion, because the reply examined below means nothing after a failed run. The
    // process's output is printed to show why it failed.
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    const auto reply = run.result();
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    EXPECT_TRUE(reply["identifier"].toString().startsWith("VST3-Vorn Test Effect-"));
    EXPECT_FLOAT_EQ(static_cast<float>(reply["parameters"][0]["value"]), 0.5f);
    // The request names no statePath, so nothing is to be saved.
    EXPECT_FALSE(static_cast<bool>(reply["stateSaved"]));
    EXPECT_TRUE(reply["deviceName"].toString().isNotEmpty());
    EXPECT_EQ(static_cast<double>(reply["deviceSampleRate"]), 48000.0) << "so the loop was resampled";

    // What reached the device: the loop at full gain, then at half gain.
    const auto recorded = recording.finish();
    // 48000 frames are one second at the device's rate. Half gain turns 0.5 and -0.25 into 0.25
    // and -0.125.
    EXPECT_GT(framesHolding(recorded, 0.5f, -0.25f), 48000);
    EXPECT_GT(framesHolding(recorded, 0.25f, -0.125f), 48000);
    // Checks the order of the two levels. The counts above already require both to occur, so
    // neither side should be the -1 for not found.
    EXPECT_LT(firstHolding(recorded, 0.5f, -0.25f), firstHolding(recorded, 0.25f, -0.125f));
}

// Uses the longest chain allowed and edits its last member, index 31 counting from zero. The gain
// of 0.5 goes to that member alone, so 0.4 must come out as 0.2; halving in every member would
// leave practically silence.
TEST(PreviewAction, PlaysAChainOf32AndSavesTheEditedMember)
{
    TempDir folder;
    writeConstant(folder / "in.raw", 4800, 0.4f, -0.4f);
    juce::Array<juce::var> chain;
    for (int member = 0; member < 32; ++member)
        chain.add(juce::JSON::parse("{\"pluginPath\": " + jsonString(VORN_TEST_EFFECT_VST3) + "}"));
    const auto state = folder / "edited.state";
    auto request = patched(previewRequest(VORN_TEST_EFFECT_VST3, folder / "in.raw", 4800, 48000),
                           "{\"editIndex\": 31, \"statePath\": " + quoted(state) +
                               ", \"parameters\": [{\"index\": 0, \"value\": 0.5}]}",
                           {"pluginPath"});
    // Changes the object that `request` already refers to, so nothing has to be assigned back.
    request.getDynamicObject()->setProperty("chain", chain);

    DeviceRecording recording(folder / "device.raw", 5.0);
    LiveJob host(folder.path(), requestText(request), liveOptions());
    EXPECT_FALSE(waitForWindow("Live: Vorn Test Effect", 60).empty());
    pause(2.0);
    // A close line with false is expected to end the preview just as true does in the test above.
    host.send(R"({"close": false})");
    const auto run = host.finish();
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto reply = run.result();
    EXPECT_FLOAT_EQ(static_cast<float>(reply["parameters"][0]["value"]), 0.5f);
    // Here a statePath was given, so closing must write the edited member's state to that file.
    EXPECT_TRUE(static_cast<bool>(reply["stateSaved"]));
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_EQ(static_cast<double>(reply["deviceSampleRate"]), 48000.0);

    // Only the last member halves the level.
    EXPECT_GT(framesHolding(recording.finish(), 0.2f, -0.2f), 24000);
}

TEST(PreviewAction, AnInstrumentKeepsPlayingAfterStandardInputEndsUntilItsWindowCloses)
{
    TempDir folder;
    const auto state = folder / "instrument.state";
    // The instrument's input file is never opened, so it need not exist.
    const auto request = patched(previewRequest(VORN_TEST_INSTRUMENT_VST3, folder / "absent.raw", 24000, 48000),
                                 "{\"statePath\": " + quoted(state) +
                                     R"(, "midi": [{"sample": 0, "status": 144, "data1": 60, "data2": 127}]})");
    DeviceRecording recording(folder / "device.raw", 6.0);
    LiveJob host(folder.path(), requestText(request), liveOptions());
    // Closed before the window is awaited, so the preview has to get through its start as well as
    // its playing without any command input.
    host.closeInput();
    EXPECT_FALSE(waitForWindow("Live: Vorn Test Instrument", 60).empty());
    // Long enough for more than a second of sound even when the device opens
    // late after the window on a loaded machine.
    pause(4.0);
    // Checked before the window is closed; otherwise a preview that had ended early by itself
    // could not be told from one that ended on the close.
    EXPECT_TRUE(host.running()) << "the end of standard input does not end the preview";
    EXPECT_TRUE(closeWindow("Live: Vorn Test Instrument"));
    const auto run = host.finish();
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(static_cast<bool>(run.result()["stateSaved"]));
    EXPECT_TRUE(std::filesystem::exists(state));

    // The note-on at the loop's start plays at full velocity on the left.
    const auto recorded = recording.finish();
    // The loop is 24000 frames, half a second, so more than 48000 loud frames take more than two
    // passes: the note has to sound beyond the first one. Only left samples are looked at.
    int loud = 0;
    for (size_t i = 0; i < recorded.size(); i += 2)
        loud += std::abs(recorded[i] - 1.0f) < 2e-3f ? 1 : 0;
    EXPECT_GT(loud, 48000);
}

TEST(PreviewAction, ATerminationSignalEndsItAsClosingTheWindowDoes)
{
    TempDir folder;
    const auto state = folder / "instrument.state";
    const auto request = patched(previewRequest(VORN_TEST_INSTRUMENT_VST3, folder / "absent.raw", 24000, 48000),
                                 "{\"statePath\": " + quoted(state) + "}");
    LiveJob host(folder.path(), requestText(request), liveOptions());
    // Waits for the window first, so that the signal meets a preview that is already showing its
    // editor rather than one still starting.
    EXPECT_FALSE(waitForWindow("Live: Vorn Test Instrument", 60).empty());
    ::kill(host.pid(), SIGTERM);
    const auto run = host.finish(30.0);
    // Exit status 0 shows that the process handled the signal and ended in order; a process killed
    // by it would not exit normally.
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(static_cast<bool>(run.result()["stateSaved"]));
    EXPECT_TRUE(std::filesystem::exists(state));
    // A short wait is enough here, since the window is expected to be gone: an empty name means
    // that none was found.
    EXPECT_TRUE(waitForWindow("Live: Vorn Test Instrument", 0.5).empty());
}

// Every failure before the device opens: the exact message, exit status 1,
// and the process ends by itself (a preview window would wait to be closed).
TEST(PreviewAction, FailuresBeforeTheDeviceOpensShowNoWindow)
{
    TempDir folder;
    writeConstant(folder / "in.raw", 100, 0.1f, 0.1f);
    // One frame too few: 99 * 8 = 792 bytes where the request's 100 frames need 800.
    writeConstant(folder / "short.raw", 99, 0.1f, 0.1f);
    auto nonfinite = std::vector<float>(200, 0.0f);
    // Sample 151 is the right channel of frame 75, so a check of only the start or only the left
    // channel would miss it.
    nonfinite[151] = std::numeric_limits<float>::infinity();
    writeFloats(folder / "nonfinite.raw", nonfinite);
    // Valid as it stands. Each row breaks one thing in it, or leaves it whole and takes the
    // display or the audio device away.
    const auto effect = previewRequest(VORN_TEST_EFFECT_VST3, folder / "in.raw", 100, 48000);
    const auto member = "{\"pluginPath\": " + jsonString(VORN_TEST_EFFECT_VST3) + "}";
    const auto instrument = "{\"pluginPath\": " + jsonString(VORN_TEST_INSTRUMENT_VST3) + "}";
    juce::String thirtyThree;
    // One member more than the 32 allowed.
    for (int m = 0; m < 33; ++m)
        thirtyThree << (m > 0 ? ", " : "") << member;

    // One failing run and its expected error. A message that ends in a space is only the beginning
    // of the text, because what follows depends on the machine; others must match in full.
    struct Row
    {
        juce::var request;
        std::string message;
        bool withoutDisplay = false;
        bool withoutAudio = false;
    };
    // Several rows sit just past a limit: editIndex 2 in a chain of two, where 1 is the last, and
    // startFrame 100 of 100 frames, where 99 is the last.
    std::vector<Row> rows{
        {patched(effect, R"({"frames": 0})"), "Live preview needs at least one frame"},
        {patched(effect, "{\"chain\": [" + thirtyThree + "]}"), "chain must list 1 to 32 plugins"},
        {patched(effect, R"({"chain": []})"), "chain must list 1 to 32 plugins"},
        {patched(effect, R"({"chain": {}})"), "chain must list 1 to 32 plugins"},
        {patched(effect, "{\"chain\": [" + member + ", " + instrument + "]}"),
         "Only the first plugin in a chain may be an instrument"},
        {patched(effect, "{\"editIndex\": 2, \"chain\": [" + member + ", " + member + "]}"),
         "Out-of-range/nonfinite number: editIndex"},
        {patched(effect, R"({"startFrame": 100})"), "Out-of-range/nonfinite number: startFrame"},
        {patched(effect, R"({"parameters": [{"name": "Gian", "value": 0.5}]})"), "No parameter is named \"Gian\""},
        {patched(effect, R"({"parameters": [{"name": "Gain", "text": "loud"}]})"), "Parameter \"Gain\" cannot take the text \"loud\""},
        {patched(effect, "{\"chain\": [" + member + "], \"parameters\": [{\"id\": \"x\", \"value\": 0}]}"),
         "No parameter has the id \"x\""},
        {patched(effect, R"({"program": 3})"), "Out-of-range/nonfinite number: program"},
        {patched(effect, R"({"tempo": 0})"), "Out-of-range/nonfinite number: tempo"},
        {patched(effect, "{\"chain\": [{\"pluginPath\": " + jsonString(VORN_TEST_EFFECT_VST3) +
                             ", \"statePath\": " + jsonString((folder / "absent.state").string()) + "}]}"),
         "State file does not exist"},
        {patched(effect, "{\"inputPath\": " + quoted(folder / "short.raw") + "}"), "Input is shorter than frames * 8 bytes"},
        {patched(effect, "{\"inputPath\": " + quoted(folder / "absent.raw") + "}"), "Input is shorter than frames * 8 bytes"},
        {patched(effect, "{\"inputPath\": " + quoted(folder / "nonfinite.raw") + "}"), "Input contains a nonfinite sample"},
        {effect, "No display to show the plug-in window on", true, false},
        {effect, "No audio output device: ", false, true},
    };
    // A file that claims 4096 bytes but reads short.
    const std::filesystem::path liar = "/sys/kernel/mm/transparent_hugepage/enabled";
    // 512 frames * 8 bytes are exactly the 4096 claimed, so the length check passes and the
    // failure comes from the read itself. The row is added only where the system has this file.
    if (std::filesystem::exists(liar))
        rows.push_back({patched(effect, "{\"frames\": 512, \"inputPath\": " + quoted(liar) + "}"), "Input read failed"});

    for (const auto& row : rows)
    {
        // Made afresh for each row, so that a display or audio setting removed for one does not
        // carry over to the next.
        auto options = liveOptions();
        // Bounds the wait, since a preview that wrongly got as far as its window would otherwise
        // stay open.
        options.timeoutSeconds = 60.0;
        if (row.withoutDisplay)
        {
            // No X server listens there. (Without DISPLAY the framework would try ":0".)
            options.environment.front().second = noDisplay;
        }
        if (row.withoutAudio)
        {
            // No route into the test server: the default ALSA device of a machine without sound cards.
            options.environment = displayEnvironment();
            // The temporary folder as home keeps a user's own ALSA configuration from supplying a
            // device.
            options.environment.emplace_back("HOME", folder.path().string());
            options.unsetEnvironment = {"JACK_DEFAULT_SERVER"};
        }
        const auto run = runRequest(folder.path(), row.request, options);
        const auto message = run.result()["error"].toString().toStdString();
        EXPECT_EQ(run.exitStatus, 1) << row.message << run.err;
        // Compares only as many characters as the row gives; substr returns a shorter message
        // whole, so that simply fails the comparison.
        EXPECT_EQ(message.substr(0, row.message.size()), row.message) << message;
        if (row.message.back() != ' ')
            EXPECT_EQ(message, row.message);
    }
}
} // namespace vorn::test
