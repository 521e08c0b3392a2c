// The "selftest" action through the real binary.
#include "HostProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace vorn
{
namespace
{
TEST(SelfTest, PassesAndCleansUp)
{
    test::TempDir folder;
    test::TempDir tmp;
    test::HostOptions options;
    options.environment = {{"TMPDIR", tmp.path().string()}};
    // An existing folder of the same name makes the action pick another name.
    std::filesystem::create_directory(tmp / "VornVstHost-selftest");

    const auto run = test::runHost(folder.path(), R"({"action": "selftest"})", options);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto reply = run.result();
    // The result line byte for byte, as every framework version writes it: the
    // peak is the shortest text that reads back as the float 0.4.
    const auto lastLine = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    EXPECT_EQ(lastLine, R"({"ok": true, "tests": "gain, stereo, latency37, MIDI sort/channels/block offsets, transport, synth silence, tail, streaming", )"
                        R"("frames": 2017, "peak": 0.4000000059604645})" "\n");
    EXPECT_EQ(static_cast<juce::int64>(reply["frames"]), 2017);
    EXPECT_EQ(static_cast<double>(reply["peak"]), static_cast<double>(0.4f));
    EXPECT_EQ(reply.getDynamicObject()->getProperties().size(), 4);

    // Only the folder made beforehand is left.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(SelfTest, UnusableTemporaryFolder)
{
    // An existing folder where nothing can be made, not even by root.
    test::TempDir folder;
    test::HostOptions blocked;
    blocked.environment = {{"TMPDIR", "/proc"}};
    const auto run = test::runHost(folder.path(), R"({"action": "selftest"})", blocked);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.result()["error"].toString(), "Cannot create selftest temp directory");
}

TEST(SelfTest, AMissingTemporaryFolderIsNeitherUsedNorMade)
{
    test::TempDir folder;
    test::HostOptions options;
    options.environment = {{"TMPDIR", (folder / "missing" / "tmp").string()}};
    const auto run = test::runHost(folder.path(), R"({"action": "selftest"})", options);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST(SelfTest, TwelveAtOnceAllPass)
{
    // The parent runs jobs in parallel: each self-test gets a folder of its own.
    test::TempDir folder;
    test::TempDir tmp;
    test::HostOptions options;
    options.environment = {{"TMPDIR", tmp.path().string()}};
    std::vector<std::future<test::HostRun>> runs;
    for (int i = 0; i < 12; ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
            const auto own = folder / std::to_string(i);
            std::filesystem::create_directory(own);
            return test::runHost(own, R"({"action": "selftest"})", options);
        }));
    for (auto& run : runs)
    {
        const auto result = run.get();
        EXPECT_EQ(result.exitStatus, 0) << result.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
} // namespace
} // namespace vorn
