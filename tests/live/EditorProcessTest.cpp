// The "editor" action through the real binary, with real windows on the test
// display that are closed the way a window manager closes them.
#include "FailureOf.h"
#include "LiveComponents.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "hosting/Requests.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace vorn::test
{
namespace
{
// Carries just the action and the plug-in path. Tests lay further fields such as statePath or
// parameters over it with patched().
juce::var editorRequest(const std::string& pluginPath)
{
    return juce::JSON::parse("{\"action\": \"editor\", \"pluginPath\": " + jsonString(pluginPath) + "}");
}

// Returns the finished run together with the window's size, which is empty when no window
// appeared. A size given here is waited for before the window is closed, but a different one does
// not fail the run: the last size seen comes back and the test has to compare it.
std::pair<HostRun, std::string> editUntilClosed(const TempDir& folder, const juce::var& request,
                                               const std::string& title, const Environment& extra = {},
                                               const std::string& size = "")
{
    return runAndCloseWindow(folder.path(), juce::JSON::toString(request, true).toStdString(), title,
                             liveOptions(extra), size);
}

// The "Editor: " lines of standard error (it also holds X error lines).
std::string progressLines(const std::string& err)
{
    // Dropping the other lines lets a test compare the whole progress text exactly, whatever X
    // errors were logged in between.
    std::istringstream lines(err);
    std::string line, progress;
    // rfind() with position 0 can match nowhere but at the start of the line, so a line that
    // mentions the prefix further along is left out.
    while (std::getline(lines, line))
        if (line.rfind("Editor: ", 0) == 0)
            progress += line + "\n";
    return progress;
}

// These are matched as parts of window titles, so closing by one of them reaches any window whose
// title contains it.
const std::string effectTitle = "Vorn Test Effect";
const std::string multiTitle = "Vorn Multi Gain";
} // namespace

// Four runs share one folder: the first two write and read back a state file, the last two do the
// same with a preset file. Each reading run sends no parameters, so the value it reports is
// expected to come from the file.
TEST(EditorAction, CreatesTheMissingStateFileOnCloseAndReportsTheParameters)
{
    TempDir folder;
    const auto state = folder / "effect.state";
    // The folder is new, so the state path names a file that does not exist yet. That must not be
    // an error, and the parameter from the request still applies.
    const auto request = patched(editorRequest(VORN_TEST_EFFECT_VST3),
                                 "{\"statePath\": " + quoted(state) + ", \"parameters\": [{\"index\": 0, \"value\": 0.25}]}");
    // The expected size is passed in because the view may size its window after it is shown;
    // closing at once could catch an earlier size.
    const auto [run, size] = editUntilClosed(folder, request, effectTitle, {}, "360x180");

    // Stops the test here on failure, since the checks below read fields of a successful reply.
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(size, "360x180") << "the effect's own editor at its own size";
    const auto reply = run.result();
    EXPECT_TRUE(static_cast<bool>(reply["ok"]));
    // Only the beginning is compared; what follows the plug-in's name is left open.
    EXPECT_TRUE(reply["identifier"].toString().startsWith("VST3-Vorn Test Effect-"));
    EXPECT_EQ(reply["parameters"][0]["name"].toString(), "Gain");
    EXPECT_FLOAT_EQ(static_cast<float>(reply["parameters"][0]["value"]), 0.25f);
    EXPECT_TRUE(static_cast<bool>(reply["stateSaved"]));
    ASSERT_TRUE(std::filesystem::exists(state));
    // Compares the complete sequence, so a missing, repeated or reordered progress line fails as
    // well.
    EXPECT_EQ(progressLines(run.err), "Editor: loading selected VST3\nEditor: creating native window\n"
                                      "Editor: window open\nEditor: window closed\n");

    // The saved state brings the value back in the next run.
    [[maybe_unused]] const auto [again, ignored] = editUntilClosed(folder, patched(editorRequest(VORN_TEST_EFFECT_VST3),
                                                                  "{\"statePath\": " + quoted(state) + "}"),
                                                  effectTitle);
    ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_FLOAT_EQ(static_cast<float>(again.result()["parameters"][0]["value"]), 0.25f);

    // A missing preset file is written on close as the state file is, and read back next time.
    const auto preset = folder / "effect.vstpreset";
    // This run sets the parameter by name and text instead of index and value. It uses 0.5 rather
    // than 0.25, so a value left over from the state file could not pass for it.
    [[maybe_unused]] const auto [saving, unused] = editUntilClosed(
        folder, patched(editorRequest(VORN_TEST_EFFECT_VST3),
                        "{\"presetPath\": " + quoted(preset) + ", \"parameters\": [{\"name\": \"Gain\", \"text\": \"0.5\"}]}"),
        effectTitle);
    ASSERT_EQ(saving.exitStatus, 0) << saving.out << saving.err;
    EXPECT_TRUE(static_cast<bool>(saving.result()["presetSaved"]));
    [[maybe_unused]] const auto [loading, unused2] = editUntilClosed(
        folder, patched(editorRequest(VORN_TEST_EFFECT_VST3), "{\"presetPath\": " + quoted(preset) + "}"), effectTitle);
    ASSERT_EQ(loading.exitStatus, 0) << loading.out << loading.err;
    EXPECT_FLOAT_EQ(static_cast<float>(loading.result()["parameters"][0]["value"]), 0.5f);
}

TEST(EditorAction, ScalesThePluginsOwnEditorByTheUsersSetting)
{
    TempDir folder;
    // Twice the 360x180 that the same editor has without the setting.
    const auto [run, size] = editUntilClosed(folder, editorRequest(VORN_TEST_EFFECT_VST3), effectTitle,
                                             {{"KESTRIN_PLUGIN_SCALE", "2"}}, "720x360");
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(size, "720x360");
}

TEST(EditorAction, APluginWithoutAnEditorGetsTheUnscaledGenericOne)
{
    TempDir folder;
    // The two runs differ only in the scale setting, so the generic editor's own size need not be
    // known: a factor of 2 applied by mistake would make the second window differ from the first.
    const auto [plain, plainSize] = editUntilClosed(folder, editorRequest(VORN_TEST_MULTI_VST3), multiTitle);
    const auto [scaled, scaledSize] = editUntilClosed(folder, editorRequest(VORN_TEST_MULTI_VST3), multiTitle,
                                                      {{"KESTRIN_PLUGIN_SCALE", "2"}});
    ASSERT_EQ(plain.exitStatus, 0) << plain.out << plain.err;
    ASSERT_EQ(scaled.exitStatus, 0) << scaled.out << scaled.err;
    // Without this check, two runs that showed no window would both give an empty size and pass
    // the comparison below.
    EXPECT_FALSE(plainSize.empty());
    EXPECT_EQ(scaledSize, plainSize);
    // Without "statePath" nothing is saved and no file is written.
    EXPECT_FALSE(static_cast<bool>(plain.result()["stateSaved"]));
    EXPECT_EQ(plain.result()["parameters"][0]["name"].toString(), "Gain");
    // A default-constructed directory iterator is the end, so the distance counts the folder's
    // entries. One is expected although two runs shared the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "only the request file";
}

// An LV2 plug-in whose own UI gives no handle when made (as UIs do that find
// no display or GL they can use) shows the generic editor instead: calling
// that UI, as its idle timer would, ends the process.
TEST(EditorAction, AnLv2ViewThatDoesNotStartGivesTheGenericEditor)
{
    TempDir folder;
    const auto [run, size] = editUntilClosed(folder, editorRequest(VORN_TEST_NOVIEW_LV2), "Vorn LV2 No View");
    // A process ended by a call into the missing view would show up here, before the reply is
    // looked at.
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_FALSE(size.empty());
    EXPECT_TRUE(static_cast<bool>(run.result()["ok"])) << run.out;
    EXPECT_EQ(run.result()["parameters"][0]["name"].toString(), "Gain");
}

// Failures before the window: the exact message, exit status 1, and the
// process ends by itself (a window would wait to be closed).
TEST(EditorAction, FailuresBeforeTheWindowShowNoWindow)
{
    TempDir folder;
    // The file exists, so the rows using it test a wrong kind of file and not a missing one. It
    // serves both as plug-in path and as preset path.
    writeText(folder / "not-a-plugin.txt", "x");
    const auto effect = editorRequest(VORN_TEST_EFFECT_VST3);
    const std::string noDisplayMessage = "No display to show the plug-in window on";
    // One failing request and the error it must give. A message that ends in a space is the fixed
    // beginning of a longer one. withoutDisplay points DISPLAY at a server that does not exist,
    // while displayUnset removes the variable altogether.
    struct Row
    {
        juce::var request;
        std::string message;
        Environment environment;
        bool withoutDisplay;
        bool displayUnset = false;
    };
    // Most rows change one field of a request that works in the tests above, so the expected
    // message can be traced to that field.
    const std::vector<Row> rows{
        {juce::JSON::parse(R"({"action": "editor"})"), "Missing field: pluginPath", {}, false},
        {patched(effect, "{\"pluginPath\": " + quoted(folder / "not-a-plugin.txt") + "}"),
         "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle", {}, false},
        {patched(effect, R"({"identifier": "VST3-nothing"})"), "identifier does not match a description in selected .vst3", {}, false},
        {patched(effect, R"({"sampleRate": 7999})"), "Out-of-range/nonfinite number: sampleRate", {}, false},
        {patched(effect, R"({"sampleRate": "48000"})"), "Expected number: sampleRate", {}, false},
        {patched(effect, R"({"parameters": [{"index": 8, "value": 0.5}]})"), "Out-of-range/nonfinite number: index", {}, false},
        {patched(effect, R"({"parameters": {"index": 0}})"), "Invalid parameters array", {}, false},
        {patched(effect, R"({"statePath": ""})"), "Expected nonempty string: statePath", {}, false},
        {patched(effect, R"({"parameters": [{"name": "Gian", "value": 0.5}]})"), "No parameter is named \"Gian\"", {}, false},
        {patched(effect, R"({"parameters": [{"id": "x", "value": 0.5}]})"), "No parameter has the id \"x\"", {}, false},
        {patched(effect, R"({"parameters": [{"name": "Gain", "text": "loud"}]})"),
         "Parameter \"Gain\" cannot take the text \"loud\"", {}, false},
        {patched(effect, R"({"program": "Hall"})"), "No program is named \"Hall\"", {}, false},
        {patched(effect, "{\"presetPath\": " + quoted(folder / "not-a-plugin.txt") + "}"),
         "Preset file is not a .vstpreset (no VST3 header)", {}, false},
        {editorRequest(VORN_TEST_MULTI_VST3), "VST3 instance creation failed: ",
         {{"VORN_MULTI_CREATE_LIMIT", "3"}, {"VORN_MULTI_COUNT_FILE", (folder / "created.count").string()}}, false},
        {effect, noDisplayMessage, {}, true},
        {effect, noDisplayMessage, {}, false, true},
    };
    for (const auto& row : rows)
    {
        // Built anew for each row because the display cases below change the list.
        auto options = liveOptions(row.environment);
        // Nothing closes a window in this test, so a run that opened one by mistake would wait
        // until this limit.
        options.timeoutSeconds = 60.0;
        // Both display cases rely on liveOptions() putting DISPLAY first. With another order they
        // would change some other variable and the run would still find the test display.
        if (row.withoutDisplay)
        {
            // No X server listens there.
            options.environment.front().second = noDisplay;
        }
        if (row.displayUnset)
        {
            options.environment.erase(options.environment.begin());
            // Erasing the entry alone could let through a DISPLAY inherited from the test's own
            // environment, so the name is also listed for removal.
            options.unsetEnvironment.push_back("DISPLAY");
        }
        const auto run = runRequest(folder.path(), row.request, options);
        const auto message = run.result()["error"].toString().toStdString();
        EXPECT_EQ(run.exitStatus, 1) << row.message << run.err;
        EXPECT_EQ(message.substr(0, row.message.size()), row.message);
        // For "VST3 instance creation failed: " the comparison of the beginning is enough, as
        // detail follows it. Other messages must match to the end, so extra text after them fails.
        if (row.message.back() != ' ')
            EXPECT_EQ(message, row.message);
        // The missing progress line shows that the failure came before window creation started,
        // not merely before the window was seen.
        EXPECT_EQ(run.err.find("Editor: creating native window"), std::string::npos) << row.message;
    }
}

TEST(EditorAction, ATerminationSignalEndsItAsClosingTheWindowDoes)
{
    // Each signal gets its own folder and process, so a state file saved for one signal cannot
    // satisfy the check for the next.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signal));
        TempDir folder;
        const auto state = folder / "effect.state";
        const auto request = patched(editorRequest(VORN_TEST_EFFECT_VST3), "{\"statePath\": " + quoted(state) + "}");
        // Uses LiveJob directly because runAndCloseWindow() would close the window itself, and
        // here the signal has to be what ends the run.
        LiveJob host(folder.path(), juce::JSON::toString(request, true).toStdString(), liveOptions());
        // The signal may go out only once the window is up; sent sooner, it would test the loading
        // phase instead.
        ASSERT_FALSE(waitForWindow(effectTitle, 60.0).empty());
        ::kill(host.pid(), signal);
        const auto run = host.finish(30.0);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_TRUE(static_cast<bool>(run.result()["stateSaved"])) << run.out;
        EXPECT_TRUE(std::filesystem::exists(state));
        // With no window left this waits the full half second. It also makes sure the next
        // signal's wait cannot find this window.
        EXPECT_TRUE(waitForWindow(effectTitle, 0.5).empty());
    }
}

// A failure after the window: the edits cannot be saved.
TEST(EditorAction, AStateFileThatCannotBeWrittenBecomesTheErrorReply)
{
    TempDir folder;
    // The parent folder does not exist, so the file cannot be created there. The request is still
    // accepted, and the error appears when the state is saved on close.
    const auto unsaved = patched(editorRequest(VORN_TEST_EFFECT_VST3),
                                 "{\"statePath\": " + quoted(folder / "missing-folder" / "x.state") + "}");
    const auto [run, size] = editUntilClosed(folder, unsaved, effectTitle);
    // A size proves that the window did open, which sets this case apart from the failures before
    // the window.
    EXPECT_FALSE(size.empty());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.result()["error"].toString(), "Cannot open state output");

}
} // namespace vorn::test
