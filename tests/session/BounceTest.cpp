// A session's "bounce" that cannot finish: cancelled, its sandboxed plug-in
// crashing or hanging, the disk full. Each ends with a clear error, keeps the
// previous output, leaves no partial file and the session playing on.
#include "SampleFiles.h"
#include "SessionHarness.h"

#include <filesystem>

namespace vorn::test
{
namespace
{
// A curve that holds 0 for the first 96 steps (24576 frames), then 1.
std::string switchedOnLate()
{
    std::string values;
    for (int k = 0; k < 96; ++k)
        values += "0, ";
    return "[" + values + "1]";
}

std::vector<std::string> leftovers(const TempDir& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().find(".partial-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}
} // namespace

TEST(SessionBounce, ABounceThatCannotFinishEndsWithAClearErrorAndTheSessionPlaysOn)
{
    struct Case
    {
        const char* name;
        int faultIndex;           // of the test effect's parameter switched on at frame 24576; -1: none
        const char* to;           // end of the bounce
        long fileSizeLimit;       // bytes the session may write to a file; 0: no limit
        const char* error;
    };
    const Case cases[] = {
        { "cancel", -1, "20000000", 0, "Cancelled" },
        { "crash", 4, "48000", 0, "Slot \"boxed\" failed during the bounce" },
        { "hang", 5, "48000", 0, "Slot \"boxed\" did not answer a block within the stall limit of 1 s" },
        // Room for the sandbox's shared block, not for 20 s of stereo floats.
        { "full disk", -1, "960000", 1 << 20, "Output write failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir folder;
        auto options = liveOptions();
        options.fileSizeLimit = c.fileSizeLimit;
        auto host = startSession(folder, options);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(ask(*host, sineAsset(folder, 1, 48000, 1000.0), "asset")["ok"], juce::var(true));
        const auto loaded = ask(*host, R"({"cmd": "slot", "slot": "boxed", "pluginPath": )" + jsonString(VORN_TEST_EFFECT_VST3) + "}",
                                "slot", 90.0);
        ASSERT_EQ(loaded["ok"], juce::var(true)) << show(loaded);
        const std::string automation = c.faultIndex < 0 ? "" : R"(, "automation": [{"index": )" + std::to_string(c.faultIndex)
                                                                   + R"(, "values": )" + switchedOnLate() + "}]";
        const auto mixed = ask(*host, toneMix({ 1 }, 48000, R"([{"vst": "boxed")" + automation + "}]"), "mix");
        ASSERT_EQ(show(mixed["missing"]), "0") << show(mixed);
        // The loop never reaches the fault; the bounce does.
        host->send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 12000]})");
        ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && static_cast<bool>(e["playing"]); }).isVoid());

        const auto output = folder / "bounce.raw";
        writeText(output, "previous");
        host->send(R"({"cmd": "bounce", "reply": "bounce", "to": )" + std::string(c.to) + R"(, "stallSeconds": 1, "outputPath": )"
                   + jsonString(output.string()) + "}");
        ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("progress"); }, 30.0).isVoid());
        if (std::string(c.name) == "cancel")
        {
            const auto busy = ask(*host, R"({"cmd": "volume", "value": 1})", "busy");
            EXPECT_EQ(show(busy), R"({"event": "reply", "reply": "busy", "ok": false, "error": "Busy: a bounce is running; only \"cancel\" and \"quit\" are taken until it ends"})");
            host->send(R"({"cmd": "cancel"})");
        }
        const auto answer = answerTo(*host, "bounce", 120.0);
        ASSERT_TRUE(answer.isObject()) << "no answer to the bounce";
        EXPECT_EQ(answer["ok"], juce::var(false));
        EXPECT_EQ(answer["error"].toString().toStdString(), c.error);
        EXPECT_EQ(readText(output), "previous");
        EXPECT_TRUE(leftovers(folder).empty()) << leftovers(folder).front();

        // Playing where it was: positions move on within the loop.
        const auto first = host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && static_cast<bool>(e["playing"]); });
        ASSERT_TRUE(first.isObject()) << "no position after the bounce";
        const double at = first["sample"];
        EXPECT_FALSE(host->waitFor([at](const juce::var& e) {
                             return e["event"] == juce::var("pos") && static_cast<bool>(e["playing"]) && static_cast<double>(e["sample"]) != at;
                         }).isVoid())
            << "the transport stands still after the bounce";
        expectStopped(*host);
    }
}
} // namespace vorn::test
