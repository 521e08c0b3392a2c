// The sandbox's editor window on a virtual X11 display: shown on "editor",
// "editorClosed" with the parameters when the user closes it, no event when
// the parent closes it with "closeEditor".
#include "SampleFiles.h"
#include "SlotCommands.h"
#include "sandbox/parent/Client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vorn::sandbox
{
namespace
{
using namespace vorn::test;

// Output of the window tool on the test display.
std::string windows(const std::string& arguments, int* status = nullptr)
{
    std::string output;
    if (FILE* pipe = popen((std::string(VORN_X_WINDOWS) + " " + arguments + " 2>&1").c_str(), "r"))
    {
        char chunk[512];
        while (std::fgets(chunk, sizeof(chunk), pipe) != nullptr)
            output += chunk;
        const int result = pclose(pipe);
        if (status != nullptr)
            *status = result;
    }
    return output;
}

template <typename Condition>
bool within(int milliseconds, Condition condition)
{
    for (int waited = 0; waited < milliseconds; waited += 50)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class SandboxEditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* folder = std::getenv("VORN_SANDBOX_DISPLAY_DIR");
        ASSERT_NE(folder, nullptr);
        const auto display = readText(std::filesystem::path(folder) / "display");
        setenv("DISPLAY", display.substr(0, display.find('\n')).c_str(), 1);
        // Stands in for a window manager's start: the protocol atoms must
        // exist before the sandbox's framework looks them up.
        windows("list");
    }

    void TearDown() override { unsetenv("DISPLAY"); }

    static bool shown() { return windows("list").find("Vorn Test Effect") != std::string::npos; }
};

TEST_F(SandboxEditorWindow, UserCloseSendsEditorClosedAndCommandCloseSendsNothing)
{
    Client client(slotPlugin(VORN_TEST_EFFECT_VST3), 48000.0, 512);
    client.setParameter(0, 0.75f);
    client.send(json(R"({"cmd": "editor"})"));
    EXPECT_TRUE(client.editorOpen.load());
    ASSERT_TRUE(within(20000, shown)) << windows("list");

    int status = -1;
    windows("close \"Vorn Test Effect\"", &status);
    EXPECT_EQ(status, 0);
    std::vector<juce::var> events;
    ASSERT_TRUE(within(20000, [&] {
        for (auto& event : client.takeEvents())
            events.push_back(event);
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"].toString(), "editorClosed");
    EXPECT_FLOAT_EQ(static_cast<float>(events[0]["parameters"][0]["value"]), 0.75f);
    EXPECT_FALSE(client.editorOpen.load());
    EXPECT_TRUE(within(20000, [] { return !shown(); })) << windows("list");

    // Opened again, then closed by the parent: the window goes, no event.
    client.send(json(R"({"cmd": "editor"})"));
    ASSERT_TRUE(within(20000, shown)) << windows("list");
    client.send(json(R"({"cmd": "closeEditor"})"));
    EXPECT_TRUE(within(20000, [] { return !shown(); })) << windows("list");
    EXPECT_TRUE(client.request("parameters", {}, 20000).isObject());
    EXPECT_TRUE(client.takeEvents().empty());
}
} // namespace
} // namespace vorn::sandbox
