/*
 * Checks the reader at its size limit, with a zero byte inside the content, on an empty file and
 * on a missing one.
 */
#include "app/SmallFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FailureOf.h"
#include "TempDir.h"

using namespace vorn;

TEST(SmallFile, ReadsUpToSixtyFourMebibytes)
{
    test::TempDir dir;
    const auto file = dir / "big";
    std::ofstream{file};
    // Resizing grows the empty file to the limit without writing any content. Exactly the limit
    // must still be read in full, and one byte more must be refused.
    std::filesystem::resize_file(file, smallFileLimit);
    EXPECT_EQ(readSmallFile(file).size(), smallFileLimit);

    std::filesystem::resize_file(file, smallFileLimit + 1);
    EXPECT_EQ(test::failureOf([&] { readSmallFile(file); }), "Request/state file exceeds 64 MiB");
}

TEST(SmallFile, ReadsBytesAndEmptyFiles)
{
    test::TempDir dir;
    std::ofstream(dir / "small", std::ios::binary) << std::string("a\0b", 3);
    std::ofstream(dir / "empty");
    const auto bytes = readSmallFile(dir / "small");
    EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.end()), (std::vector<char>{'a', '\0', 'b'}));
    EXPECT_TRUE(readSmallFile(dir / "empty").empty());
    EXPECT_THROW(readSmallFile(dir / "missing"), std::filesystem::filesystem_error);
}
