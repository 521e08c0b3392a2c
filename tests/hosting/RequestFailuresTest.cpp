// Every refused "render" request, through the real binary: the error reply,
// exit status 1, and an output file left untouched when the failure comes
// before the output step.
#include "Requests.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "TestPluginState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace vorn
{
namespace
{
using namespace vorn::test;

// Sends broken render requests to the host process and checks the reply, the exit status and the
// files left behind. The fixture lays out sample files and one valid request in a scratch folder;
// most tests hand rows to check(), which patches a copy of that request, runs it and compares the
// error text. Tests that need raw request text, a generated list or paths inside the plug-in go
// round check() and run the host themselves. The order of the host's checks matters, since a row
// expects one particular message.
struct Row
{
    // JSON object text, also printed as the label when an expectation fails. Text that does not
    // parse to an object sets nothing, so a row can consist of removals alone.
    const char* patch;                  // members set on the base request
    std::vector<std::string> removed;   // members removed from it
    std::string error;                  // expected error (prefix when it ends with "*")
    bool outputUntouched = true;
};

class RenderFailures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 1000 frames of two floats are 8000 bytes, exactly what the base request's frames member
        // calls for; one frame more would need 8008.
        writeFloats(folder / "in.f32", std::vector<float>(2 * 1000, 0.5f));
        std::vector<float> withNan(2 * 1000, 0.5f);
        // The second value of frame 600, index 1201 of 2000, so the failure arises in the middle
        // of otherwise valid data.
        withNan[2 * 600 + 1] = std::numeric_limits<float>::quiet_NaN();
        writeFloats(folder / "nan.f32", withNan);
        std::filesystem::create_directory(folder / "Empty.vst3");
        writeText(folder / "state.bin", "");
        // One byte over the 64 MiB limit, without writing it.
        writeText(folder / "huge.bin", "");
        std::filesystem::resize_file(folder / "huge.bin", 64 * 1024 * 1024 + 1);
        // Loading this state gives a latency above 10 seconds, which is 480000 samples at the base
        // rate of 48000.
        writeTestPluginState(VORN_TEST_EFFECT_VST3, {{1, 0.480001f}}, (folder / "late.state").string());
        writeFloats(folder / "short.f32", std::vector<float>(2 * 999, 0.5f));
        // Valid as it stands, so a refusal can be put down to the row's patch or options. quoted()
        // writes the paths as JSON strings, with special characters escaped.
        base = juce::JSON::parse("{\"action\": \"render\", \"pluginPath\": " + quoted(VORN_TEST_EFFECT_VST3)
                                 + ", \"inputPath\": " + quoted(folder / "in.f32") + ", \"outputPath\": " + quoted(folder / "out.f32")
                                 + R"(, "frames": 1000, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}})");
    }

    // Replaces the placeholder @ in a patch with the scratch folder.
    juce::String inFolder(const char* patch) const
    {
        // The path goes in without JSON escaping, so the folder's path must contain no quote or
        // backslash, or the patch would not parse.
        return juce::String(patch).replace("@", folder.path().string());
    }

    void check(const std::vector<Row>& rows, const HostOptions& options = {})
    {
        for (const auto& row : rows)
        {
            // Written afresh for each row, so a run that damaged the file fails its own row and
            // not the ones after it.
            writeText(folder / "out.f32", "untouched");
            // patched() works on a clone of base, so the changes of one row do not carry over to
            // the next.
            const auto run = runRequest(folder.path(), patched(base, inFolder(row.patch), row.removed), options);
            const auto reply = run.result();
            const auto error = reply["error"].toString().toStdString();
            EXPECT_EQ(run.exitStatus, 1) << row.patch;
            // A missing ok member also converts to false; the error text is what shows that the
            // refusal was the right one.
            EXPECT_FALSE(static_cast<bool>(reply["ok"])) << row.patch;
            if (!row.error.empty() && row.error.back() == '*')
                EXPECT_EQ(error.substr(0, row.error.size() - 1), row.error.substr(0, row.error.size() - 1)) << row.patch;
            else
                EXPECT_EQ(error, row.error) << row.patch;
            if (row.outputUntouched)
                EXPECT_EQ(readText(folder / "out.f32"), "untouched") << row.patch;
            expectNoPartialFiles(row.patch);
        }
    }

    // A failed render leaves no temporary output behind.
    void expectNoPartialFiles(const char* row) const
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << row;
    }

    TempDir folder;
    juce::var base;
};

TEST_F(RenderFailures, PluginSelection)
{
    check({
        {"", {"pluginPath"}, "Missing field: pluginPath"},
        {R"({"pluginPath": ""})", {}, "Expected nonempty string: pluginPath"},
        {R"({"pluginPath": 5})", {}, "Expected nonempty string: pluginPath"},
        {R"({"pluginPath": "@/missing.vst3"})", {}, "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle"},
        {R"({"pluginPath": "@/in.f32"})", {}, "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle"},
        {R"({"pluginPath": "@/Empty.vst3"})", {}, "No VST3 processor descriptions found in selected plugin"},
        {R"({"identifier": "VST3-Vorn Test Effect-0-0"})", {}, "identifier does not match a description in selected .vst3"},
        {R"({"identifier": ""})", {}, "Expected nonempty string: identifier"},
    });
}

TEST_F(RenderFailures, ModulesThatCannotBeUsed)
{
    // The multi module has three classes, so a limit of 3 is used up by the three objects of the
    // scan, and the fourth, the instance meant for rendering, is refused.
    const struct { const char* variable; const char* value; std::string error; } cases[] = {
        // The module lets itself be scanned (one object per class), then refuses.
        {"VORN_MULTI_CREATE_LIMIT", "3", "VST3 instance creation failed: *"},
        {"VORN_MULTI_NO_INPUT", "1", "Effect has no audio input bus"},
        {"VORN_MULTI_NO_OUTPUT", "1", "Plugin has no audio output bus"},
    };
    for (const auto& c : cases)
    {
        HostOptions options;
        // The creation count in a file of its own survives the framework
        // unloading the module after the scan.
        const auto count = folder / (std::string(c.variable) + ".count");
        // The file is named after the variable, so each case starts its own count instead of going
        // on from the case before.
        options.environment = {{c.variable, c.value}, {"VORN_MULTI_COUNT_FILE", count.string()}};
        check({{R"({"pluginPath": ")" VORN_TEST_MULTI_VST3 R"("})", {}, c.error}}, options);
    }
}

TEST_F(RenderFailures, StateAndParameters)
{
    check({
        {R"({"statePath": "@/missing.bin"})", {}, "State file does not exist"},
        {R"({"statePath": "@/huge.bin"})", {}, "Request/state file exceeds 64 MiB"},
        {R"({"statePath": ""})", {}, "Expected nonempty string: statePath"},
        {R"({"parameters": {"index": 0, "value": 1}})", {}, "Invalid parameters array"},
        {R"({"parameters": [{"index": 99, "value": 0}]})", {}, "Out-of-range/nonfinite number: index"},
        {R"({"parameters": [{"index": 0, "value": 1.01}]})", {}, "Out-of-range/nonfinite number: value"},
        {R"({"parameters": [{"index": 0.5, "value": 1}]})", {}, "Expected integer: index"},
        {R"({"parameters": [3]})", {}, "Expected a JSON object"},
    });
}

TEST_F(RenderFailures, ParametersProgramsAndPresetsAsUsersNameThem)
{
    writeText(folder / "cut.vstpreset", "VST3" + std::string(30, '\0'));
    // Only 8 bytes long, yet the expected message is about the missing VST3 mark, so the mark has
    // to be tested before the length.
    writeText(folder / "other.vstpreset", "RIFF....");
    // "1.5" is refused as a gain text just like "loud", so being a number is not enough. Program 1
    // is out of range like -1, which leaves 0 as the only number that could pass.
    check({
        {R"({"parameters": [{"name": "Gian", "value": 0}]})", {}, R"(No parameter is named "Gian")"},
        {R"({"parameters": [{"id": "gain", "value": 0}]})", {}, R"(No parameter has the id "gain")"},
        {R"({"parameters": [{"name": "Gain", "text": "loud"}]})", {}, R"(Parameter "Gain" cannot take the text "loud")"},
        {R"({"parameters": [{"name": "Gain", "text": "1.5"}]})", {}, R"(Parameter "Gain" cannot take the text "1.5")"},
        {R"({"parameters": [{"name": "Gain", "index": 0, "value": 0}]})", {}, "A parameter is named by exactly one of index, id and name"},
        {R"({"parameters": [{"name": "Gain", "value": 0, "text": "0"}]})", {}, "A parameter is given by value or by text, not both"},
        {R"({"automation": [{"name": "Gian", "values": [0]}]})", {}, R"(No parameter is named "Gian")"},
        {R"({"program": 1})", {}, "Out-of-range/nonfinite number: program"},
        {R"({"program": "Hall"})", {}, R"(No program is named "Hall")"},
        {R"({"program": -1})", {}, "Out-of-range/nonfinite number: program"},
        {R"({"presetPath": "@/missing.vstpreset"})", {}, "Preset file does not exist"},
        {R"({"presetPath": "@/cut.vstpreset"})", {}, "Preset file is damaged: shorter than its header"},
        {R"({"presetPath": "@/other.vstpreset"})", {}, "Preset file is not a .vstpreset (no VST3 header)"},
    });
}

// Many rows sit just past a limit, such as 128000001 frames or a tail of 10.001 seconds. An
// event's sample must be below frames: 1000 is refused for 1000 frames, and with 0 frames even
// sample 0 is.
TEST_F(RenderFailures, Timeline)
{
    // A tail of 0.00001 seconds at 48000 Hz is 0.48 of a frame; its refusal on top of 128000000
    // frames means it is rounded up to a whole one. IN.F32 counts as in.f32, so case is ignored
    // when the paths are compared. Status 192 is a program change, which has one data byte in
    // MIDI, but data2 is still required. A denominator of 6 is in range but no power of two; 128
    // is the reverse.
    check({
        {"", {"inputPath"}, "Missing field: inputPath"},
        {"", {"outputPath"}, "Missing field: outputPath"},
        {R"({"outputPath": "@/IN.F32"})", {}, "inputPath and outputPath must differ"},
        {R"({"statePath": "@/OUT.f32"})", {}, "outputPath must not overwrite statePath"},
        {"", {"frames"}, "Missing field: frames"},
        {R"({"frames": -1})", {}, "Out-of-range/nonfinite number: frames"},
        {R"({"frames": 128000001})", {}, "Out-of-range/nonfinite number: frames"},
        {R"({"frames": 10.5})", {}, "Expected integer: frames"},
        {R"({"frames": "1000"})", {}, "Expected number: frames"},
        {R"({"sampleRate": 7999.999})", {}, "Out-of-range/nonfinite number: sampleRate"},
        {R"({"sampleRate": 384001})", {}, "Out-of-range/nonfinite number: sampleRate"},
        {R"({"tempo": 0.5})", {}, "Out-of-range/nonfinite number: tempo"},
        {R"({"tempo": true})", {}, "Expected number: tempo"},
        {R"({"timeSig": [4, 4]})", {}, "Expected a JSON object"},
        {R"({"timeSig": {"num": 3, "den": 6}})", {}, "timeSig.den must be a power of two"},
        {R"({"timeSig": {"num": 0, "den": 4}})", {}, "Out-of-range/nonfinite number: num"},
        {R"({"timeSig": {"num": 4, "den": 128}})", {}, "Out-of-range/nonfinite number: den"},
        {R"({"timeSig": {"num": 4}})", {}, "Missing field: den"},
        {R"({"tailSeconds": 10.001})", {}, "Out-of-range/nonfinite number: tailSeconds"},
        {R"({"frames": 128000000, "tailSeconds": 0.00001})", {}, "Output exceeds 128 million frames"},
        {R"({"midi": {}})", {}, "Invalid/oversized MIDI array"},
        {R"({"frames": 0, "midi": [{"sample": 0, "status": 144, "data1": 60, "data2": 1}]})", {}, "Out-of-range/nonfinite number: sample"},
        {R"({"midi": [{"sample": 1000, "status": 144, "data1": 60, "data2": 1}]})", {}, "Out-of-range/nonfinite number: sample"},
        {R"({"midi": [{"sample": 0, "status": 240, "data1": 0, "data2": 0}]})", {}, "Out-of-range/nonfinite number: status"},
        {R"({"midi": [{"sample": 0, "status": 144.5, "data1": 60, "data2": 1}]})", {}, "Expected integer: status"},
        {R"({"midi": [{"sample": 0, "status": 192, "data1": 128, "data2": 0}]})", {}, "Out-of-range/nonfinite number: data1"},
        {R"({"midi": [{"sample": 0, "status": 192, "data1": 1}]})", {}, "Missing field: data2"},
        {R"({"automation": {}})", {}, "Invalid automation"},
        {R"({"automation": [{"index": 3, "values": []}]})", {}, "Invalid automation values"},
        {R"({"automation": [7]})", {}, "Invalid automation values"},
        {R"({"automation": [{"index": 0, "values": [0.5, 1.5]}]})", {}, "Invalid automation value"},
        {R"({"automation": [{"index": 0, "values": [-0.1]}]})", {}, "Invalid automation value"},
        {R"({"automation": [{"values": [0.5]}]})", {}, "Missing field: index"},
        {R"({"automation": [{"index": 1000001, "values": [0.5]}]})", {}, "Out-of-range/nonfinite number: index"},
        {R"({"automation": [{"index": 0, "values": ["1"]}]})", {}, "Expected number: values"},
        {R"({"automation": [{"index": 0, "values": [0.5, true]}]})", {}, "Expected number: values"},
        {R"({"automation": [{"index": 0, "values": [null]}]})", {}, "Expected number: values"},
        {R"({"automation": [{"index": 0, "values": [[0.5]]}]})", {}, "Expected number: values"},
        {R"({"automation": [{"index": 0, "values": [{}]}]})", {}, "Expected number: values"},
    });
}

TEST_F(RenderFailures, OversizedAutomation)
{
    juce::Array<juce::var> lanes;
    // Each lane is well formed by itself, so the refusal concerns the list as a whole. An
    // automation member that is no array gets the same message.
    for (int i = 0; i < 4097; ++i)
        lanes.add(juce::JSON::parse(R"({"index": 0, "values": [0.5]})"));
    auto request = patched(base, "");
    request.getDynamicObject()->setProperty("automation", lanes);
    writeText(folder / "out.f32", "untouched");
    const auto run = runRequest(folder.path(), request);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.result()["error"].toString(), "Invalid automation");
    EXPECT_EQ(readText(folder / "out.f32"), "untouched");
}

TEST_F(RenderFailures, RenderSteps)
{
    // frames 1001 asks for 8008 bytes of an 8000-byte input. /dev/full exists but is a device, so
    // it is refused for its file type and not for a failed write.
    check({
        {R"({"inputPath": "@/none.f32"})", {}, "Cannot open inputPath"},
        {R"({"frames": 1001})", {}, "Input is shorter than frames * 8 bytes"},
        {R"({"statePath": "@/late.state"})", {}, "Plugin latency exceeds 10 seconds"},
        {R"({"outputPath": "@/no/such/folder/out.f32"})", {}, "Cannot open outputPath"},
        // Failures after the output was opened keep the previous output.
        {R"({"inputPath": "@/nan.f32"})", {}, "Input contains a nonfinite sample"},
        {R"({"parameters": [{"index": 3, "value": 1}]})", {}, "Plugin changed latency during render; re-render with stable settings"},
        {R"({"parameters": [{"index": 2, "value": 1}]})", {}, "Plugin produced a nonfinite sample"},
        {R"({"outputPath": "/dev/full"})", {}, "outputPath must be a regular file"},
    });
}

// The last three rows switch to a plug-in with a side-chain input, so that the expected errors
// come from the key file itself. short.f32 holds 7992 of the 8000 bytes needed.
TEST_F(RenderFailures, KeyInputs)
{
    // The test effect has an auxiliary output but no auxiliary input.
    check({
        {R"({"keyPath": "@/in.f32"})", {}, "Plugin has no side-chain input for a key"},
        {R"({"keyPath": ""})", {}, "Expected nonempty string: keyPath"},
        {R"({"keyPath": "@/out.f32"})", {}, "keyPath and outputPath must differ"},
        {R"({"pluginPath": ")" VORN_TEST_SIDECHAIN_VST3 R"(", "keyPath": "@/none.f32"})", {}, "Cannot open keyPath"},
        {R"({"pluginPath": ")" VORN_TEST_SIDECHAIN_VST3 R"(", "keyPath": "@/short.f32"})", {},
         "Key is shorter than frames * 8 bytes"},
        {R"({"pluginPath": ")" VORN_TEST_SIDECHAIN_VST3 R"(", "keyPath": "@/nan.f32"})", {},
         "Key contains a nonfinite sample"},
    });
}

TEST_F(RenderFailures, SpecialFiles)
{
    // An ordinary open of a FIFO for reading blocks until the other end is opened, so the host has
    // to look at the file type first or the run would hang.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(folder / "folder");
    check({
        {R"({"inputPath": "@/fifo"})", {}, "inputPath must be a regular file"},
        {R"({"inputPath": "@/folder"})", {}, "inputPath must be a regular file"},
        {R"({"outputPath": "@/fifo"})", {}, "outputPath must be a regular file"},
        {R"({"outputPath": "@/folder"})", {}, "outputPath must be a regular file"},
    });
}

TEST_F(RenderFailures, FullDiskKeepsThePreviousOutput)
{
    // 1000 frames are 8000 bytes; the file system takes 4096.
    HostOptions options;
    // The limit falls after 512 of the 1000 frames, so the failure comes in the middle of the
    // data. The old text in out.f32 must survive it.
    options.fileSizeLimit = 4096;
    check({{"{}", {}, "Output write failed"}}, options);
}

TEST_F(RenderFailures, OutputInsideThePlugin)
{
    // The module binary and any other place inside the bundle.
    std::filesystem::path module;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VORN_TEST_EFFECT_VST3))
        if (entry.path().extension() == ".so")
            module = entry.path();
    ASSERT_FALSE(module.empty());
    // Compared again after the runs, because opening the module for output could cut it short even
    // when the request ends in an error.
    const auto moduleBytes = std::filesystem::file_size(module);
    const auto outputIs = [](const std::filesystem::path& file) {
        return (R"({"outputPath": )" + quoted(file) + "}").toStdString();
    };
    std::vector<std::string> patches = {outputIs(module), outputIs(std::filesystem::path(VORN_TEST_EFFECT_VST3) / "Contents/new.f32"),
                                        outputIs(VORN_TEST_EFFECT_VST3)};
    // A hard link elsewhere names the module too (where the file system allows one).
    std::error_code linkError;
    // The error_code form does not throw; where no link can be made, for example across file
    // systems, the case is skipped. The link lies outside the bundle, so comparing paths alone
    // would not catch it.
    std::filesystem::create_hard_link(module, folder / "linked.so", linkError);
    if (!linkError)
        patches.push_back(outputIs(folder / "linked.so"));
    for (const auto& patch : patches)
    {
        const auto run = runRequest(folder.path(), patched(base, patch));
        EXPECT_EQ(run.exitStatus, 1) << patch;
        EXPECT_EQ(run.result()["error"].toString(), "outputPath must not lie inside the plug-in") << patch;
    }
    EXPECT_EQ(std::filesystem::file_size(module), moduleBytes);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(VORN_TEST_EFFECT_VST3) / "Contents/new.f32"));
}

TEST_F(RenderFailures, DamagedStateFiles)
{
    const auto good = readText(folder / "late.state");
    writeText(folder / "truncated.state", good.substr(0, good.size() / 2));
    std::string noise;
    // Noise that is the same on each run: the product wraps at 32 bits and the cast keeps bits 13
    // to 20. For i = 1, 2654435761 >> 13 is 324027, whose low byte is 187; for i = 2 the product
    // wraps to 1013904226 and gives 119.
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 2654435761u) >> 13);
    writeText(folder / "noise.state", noise);
    writeText(folder / "text.state", "<VST3PluginState/>");
    check({
        {R"({"statePath": "@/truncated.state"})", {}, "State file is damaged or not a VST3 plug-in state"},
        {R"({"statePath": "@/noise.state"})", {}, "State file is damaged or not a VST3 plug-in state"},
        {R"({"statePath": "@/text.state"})", {}, "State file is damaged or not a VST3 plug-in state"},
    });
    // An empty state file is what saving an empty state writes.
    const auto run = runRequest(folder.path(), patched(base, inFolder(R"({"statePath": "@/state.bin"})")));
    // The only run in this file expected to succeed. It also shows that the host accepts the rest
    // of the base request.
    EXPECT_EQ(run.exitStatus, 0) << run.out;
}

TEST_F(RenderFailures, NumbersThatAreNotJsonOrTooLarge)
{
    // Written as raw text: the test's own JSON writer could not hold them.
    const auto text = juce::JSON::toString(base, true).toStdString();
    // Relies on the writer putting one space after the colon. If that changed, the ASSERT would
    // stop the test before replace() is called with npos.
    const auto framesAt = text.find("\"frames\": 1000");
    ASSERT_NE(framesAt, std::string::npos);
    // 18446744073709552616 is 2^64 + 1000, so a parser that wrapped at 64 bits would read the
    // valid count 1000. 9223372036854775808 is 2^63, one past the largest signed 64-bit integer,
    // and 1e400 is beyond a double. In ASCII, / comes just before 0 and : just after 9, which
    // tries both ends of a digit check. The last four rows are forms that JSON does not allow.
    const struct { const char* frames; std::string error; } rows[] = {
        {"18446744073709552616", "Out-of-range/nonfinite number: frames"},
        {"-18446744073709552616", "Out-of-range/nonfinite number: frames"},
        {"1e400", "Out-of-range/nonfinite number: frames"},
        {"9223372036854775808", "Out-of-range/nonfinite number: frames"},
        {"-/", "Invalid JSON: *"},
        {"-.", "Invalid JSON: *"},
        {"-:", "Invalid JSON: *"},
        {"01000", "Invalid JSON: *"},
        {"1000.", "Invalid JSON: *"},
        {"- 5", "Invalid JSON: *"},
        {"'1000'", "Invalid JSON: *"},
    };
    for (const auto& row : rows)
    {
        writeText(folder / "out.f32", "untouched");
        auto request = text;
        request.replace(framesAt, std::string("\"frames\": 1000").size(), std::string("\"frames\": ") + row.frames);
        const auto run = runHost(folder.path(), request);
        EXPECT_EQ(run.exitStatus, 1) << row.frames;
        const auto error = run.result()["error"].toString().toStdString();
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        if (row.error.back() == '*')
            EXPECT_EQ(error.rfind(row.error.substr(0, row.error.size() - 1), 0), 0u) << row.frames << ": " << error;
        else
            EXPECT_EQ(error, row.error) << row.frames;
        EXPECT_EQ(readText(folder / "out.f32"), "untouched") << row.frames;
    }
}
} // namespace
} // namespace vorn
