/*
 * Feeds a splitter with a limit of 8 through a table of chunk sequences, and compares the lines
 * handed to its callback, each with its cut flag, and the text still held once the last chunk is
 * in.
 */
#include "app/LineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn
{
namespace
{
using Lines = std::vector<std::pair<std::string, bool>>; // line, cut

Lines split(LineSplitter& splitter, const std::vector<std::string>& chunks)
{
    Lines lines;
    for (const auto& chunk : chunks)
        splitter.append(chunk.data(), chunk.size(), [&](const std::string& line, bool cut) { lines.emplace_back(line, cut); });
    return lines;
}
} // namespace

TEST(LineSplitter, LinesAcrossChunksAndOverlongLinesCut)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> chunks;
        Lines lines;
        std::string unfinished;
    };
    const Case cases[] = {
        { "whole lines in one chunk", { "a\nbb\n" }, { { "a", false }, { "bb", false } }, "" },
        { "a line over three chunks", { "ab", "cd", "e\nf" }, { { "abcde", false } }, "f" },
        { "empty lines", { "\n\n" }, { { "", false }, { "", false } }, "" },
        { "exactly the limit", { "12345678\n" }, { { "12345678", false } }, "" },
        { "over the limit in one chunk", { "123456789\nok\n" }, { { "12345678", true }, { "ok", false } }, "" },
        { "over the limit across chunks", { "12345", "67890", "abc\n" }, { { "12345678", true } }, "" },
        { "no line end yet", { std::string(100, 'x') }, {}, std::string(8, 'x') },
    };
    for (const auto& c : cases)
    {
        // A new splitter for each row keeps unfinished text out of the next row. With the limit of
        // 8, the chunks 12345, 67890 and abc give one line, 12345678, marked as cut; everything
        // after it up to the line end is dropped.
        LineSplitter splitter(8);
        EXPECT_EQ(split(splitter, c.chunks), c.lines) << c.what;
        EXPECT_EQ(splitter.unfinished(), c.unfinished) << c.what;
    }
}
} // namespace vorn
