// A slot's parameters named as users name them, its programs and its
// .vstpreset files, through the engine session, in this process and in a
// sandbox alike.
#include "SessionHarness.h"

#include "SampleFiles.h"

#include <filesystem>
#include <fstream>

namespace vorn::test
{
namespace
{
// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so the caller's header check fails on a comparison instead of throwing.
std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both passes run in one session and load the same slot names, so the sandboxed pass loads "fx"
// and "copy" where the in-process pass already had them.
TEST(SessionParameters, NamedByTextProgramsAndPresetsInProcessAndSandboxed)
{
    TempDir folder;
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);
    // The flag is text because it is spliced unquoted into the JSON commands and also goes into
    // the preset's file name.
    for (const std::string sandbox : { "false", "true" })
    {
        SCOPED_TRACE("sandbox " + sandbox);
        const auto effect = jsonString(VORN_TEST_EFFECT_VST3);
        ASSERT_EQ(ask(*host, R"({"cmd": "slot", "slot": "fx", "sandbox": )" + sandbox + R"(, "pluginPath": )" + effect + "}", "load")["ok"],
                  juce::var(true));

        const auto before = ask(*host, R"({"cmd": "saveState", "slot": "fx", "path": )" +
                                           jsonString((folder / "before.state").string()) + "}", "before");
        // The parameter's id is taken from the session's own report. Entry 2 of that list is the
        // one checked for 0.125 after the save, so both places must keep the same position.
        const auto id = before["parameters"][2]["id"].toString().toStdString();
        host->send(R"({"cmd": "param", "slot": "fx", "name": "Gain", "text": "0.25"})");
        host->send(R"({"cmd": "param", "slot": "fx", "id": ")" + id + R"(", "value": 0.125})");
        // Text the plug-in cannot read is answered, also from a sandbox.
        const auto refused = ask(*host, R"({"cmd": "param", "slot": "fx", "name": "Gain", "text": "loud"})", "loud");
        // The refused text must also leave Gain alone: the save further down still expects 0.25.
        EXPECT_EQ(show(refused), R"({"event": "reply", "reply": "loud", "ok": false, "error": "Parameter \"Gain\" cannot take the text \"loud\""})");

        // A plug-in's programs change its parameters (Debian's zam-plugins, when installed).
        const std::string comp = "/usr/lib/vst3/ZamComp.vst3";
        // Where the plug-in is not installed only this block is skipped; the preset checks below
        // still run.
        if (std::filesystem::exists(comp))
        {
            ASSERT_EQ(ask(*host, R"({"cmd": "slot", "slot": "comp", "sandbox": )" + sandbox + R"(, "pluginPath": )" +
                                     jsonString(comp) + "}", "comp")["ok"],
                      juce::var(true));
            // A program can be chosen by number or by name. Number 0 is accepted, and 3 is refused
            // as out of range.
            const auto first = ask(*host, R"({"cmd": "program", "slot": "comp", "program": 0})", "first");
            const auto second = ask(*host, R"({"cmd": "program", "slot": "comp", "program": "PoppySnare"})", "second");
            ASSERT_EQ(second["ok"], juce::var(true)) << show(second);
            EXPECT_NE(show(first["parameters"]), show(second["parameters"]));
            EXPECT_EQ(show(ask(*host, R"({"cmd": "program", "slot": "comp", "program": 3})", "beyond")),
                      R"({"event": "reply", "reply": "beyond", "ok": false, "error": "Out-of-range/nonfinite number: program"})");
        }

        // Each pass writes its own file, fxfalse.vstpreset or fxtrue.vstpreset, so the second
        // cannot succeed by reading what the first one left.
        const auto preset = folder / ("fx" + sandbox + ".vstpreset");
        const auto saved = ask(*host, R"({"cmd": "saveState", "slot": "fx", "format": "vstpreset", "path": )" +
                                          jsonString(preset.string()) + "}", "save");
        ASSERT_EQ(saved["ok"], juce::var(true)) << show(saved);
        // Exact comparison works here because 0.25 and 0.125 are powers of two, which float and
        // double both hold without rounding.
        EXPECT_EQ(static_cast<double>(saved["parameters"][0]["value"]), 0.25);
        EXPECT_EQ(saved["parameters"][0]["text"].toString(), "0.2500000");
        EXPECT_EQ(static_cast<double>(saved["parameters"][2]["value"]), 0.125);
        EXPECT_EQ(readBytes(preset).substr(0, 4), "VST3");

        // The preset loads into a new slot with the same values.
        ASSERT_EQ(ask(*host, R"({"cmd": "slot", "slot": "copy", "sandbox": )" + sandbox + R"(, "pluginPath": )" + effect +
                                 R"(, "presetPath": )" + jsonString(preset.string()) + "}", "copy")["ok"],
                  juce::var(true));
        const auto copied = ask(*host, R"({"cmd": "saveState", "slot": "copy", "path": )" +
                                           jsonString((folder / "copy.state").string()) + "}", "copied");
        // Comparing the whole lists as text covers every reported parameter, also those this test
        // never set.
        EXPECT_EQ(show(copied["parameters"]), show(saved["parameters"]));
    }
    const auto run = expectStopped(*host);
}
} // namespace
} // namespace vorn::test
