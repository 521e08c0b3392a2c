// The editor scale rule, each case in a fresh process of the probe: the
// user's setting clamped to 0.5..4, otherwise the display's scale clamped to
// 1..4, and a factor of exactly 1 is never applied.
#include "LiveComponents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vorn::test
{
namespace
{
std::string probe(const std::string& assignments)
{
    FILE* pipe = ::popen(("env " + assignments + " " VORN_EDITOR_SCALE_PROBE).c_str(), "r");
    std::string output;
    char chunk[256];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    if (pipe != nullptr)
        ::pclose(pipe);
    return output;
}
} // namespace

TEST(EditorScale, FollowsTheUsersSettingOrTheDisplay)
{
    const std::string onDisplay = "DISPLAY=" + displayEnvironment().front().second;
    struct Row
    {
        std::string environment;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"-u DISPLAY KESTRIN_PLUGIN_SCALE=2", "scale 2 calls 1 set 2 generic 1 again 2\n"},
        {"-u DISPLAY KESTRIN_PLUGIN_SCALE=0.25", "scale 0.5 calls 1 set 0.5 generic 1 again 0.5\n"},
        {"-u DISPLAY KESTRIN_PLUGIN_SCALE=9", "scale 4 calls 1 set 4 generic 1 again 4\n"},
        {"-u DISPLAY KESTRIN_PLUGIN_SCALE=1.5x", "scale 1.5 calls 1 set 1.5 generic 1 again 1.5\n"},
        // Exactly 1: the plug-in's editor is left alone.
        {"-u DISPLAY KESTRIN_PLUGIN_SCALE=1", "scale 1 calls 0 set 0 generic 1 again 1\n"},
        // No usable setting and no display: 1.
        {"-u DISPLAY KESTRIN_PLUGIN_SCALE=abc", "scale 1 calls 0 set 0 generic 1 again 1\n"},
        {"-u DISPLAY -u KESTRIN_PLUGIN_SCALE", "scale 1 calls 0 set 0 generic 1 again 1\n"},
        {"-u DISPLAY KESTRIN_PLUGIN_SCALE=-2", "scale 1 calls 0 set 0 generic 1 again 1\n"},
        // No usable setting: the test display's own scale, 1 (held to 1..4).
        {onDisplay + " KESTRIN_PLUGIN_SCALE=abc", "scale 1 calls 0 set 0 generic 1 again 1\n"},
        {onDisplay + " KESTRIN_PLUGIN_SCALE=", "scale 1 calls 0 set 0 generic 1 again 1\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(probe(row.environment), row.expected) << row.environment;
}
} // namespace vorn::test
