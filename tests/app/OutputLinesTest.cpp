/*
 * Captures standard output and compares the exact text of three line writers, so a change to a
 * prefix, the key order, the spacing or a line feed makes a test fail.
 */
#include "app/Fields.h"
#include "app/OutputLines.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(OutputLines, EmitAndSayWriteOnePrefixedLine)
{
    testing::internal::CaptureStdout();
    emit(object({{"event", "pos"}, {"frames", 12}}));
    sandbox::say(object({{"ok", true}}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "@@vorn {\"event\": \"pos\", \"frames\": 12}\n@@sbx {\"ok\": true}\n");
}

TEST(OutputLines, ResultLineStartsWithALineFeed)
{
    testing::internal::CaptureStdout();
    writeResultLine(object({{"ok", false}, {"error", "x"}}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n{\"ok\": false, \"error\": \"x\"}\n");
}
