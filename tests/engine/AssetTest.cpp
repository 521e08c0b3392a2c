/*
 * Prepares asset files, describes them in JSON by channel count, frame count and path, and checks
 * what readAsset returns or with which message it refuses. The accepted cases compare samples,
 * including the replacement of nonfinite ones. The refusals run from bad fields and sizes to
 * failures while opening, allocating and reading. Those last three need special conditions from
 * the system, so their tests can skip themselves.
 */
#include "EngineFixture.h"

#include "FailureOf.h"

#include "SampleFiles.h"
#include "TempDir.h"
#include "engine/Asset.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <sys/resource.h>

namespace vorn::test
{
namespace
{
// The numbers go into the JSON unchecked, so that a test can also describe channel counts, frame
// counts and sizes that the reader must refuse.
juce::var description(int channels, std::int64_t frames, const std::filesystem::path& file)
{
    return json(R"({"channels": )" + std::to_string(channels) + R"(, "frames": )" + std::to_string(frames) +
                R"(, "path": )" + jsonString(file.string()) + "}");
}

std::string failure(const juce::var& value)
{
    return failureOf([&] { readAsset(value); });
}

TEST(Asset, ReadsChannelPlanarFloatsAndSilencesNonFinite)
{
    TempDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    // Samples lie channel after channel: with 3 frames each, channel 1 starts at index 3, so its
    // frame 2 is index 5, the value 6. The NaN at index 2 and the infinity at index 4 must read as
    // 0.
    writeFloats(dir / "a.raw", { 1, 2, std::nanf(""), 4, -inf, 6 });
    const auto asset = readAsset(description(2, 3, dir / "a.raw"));
    EXPECT_EQ(asset->channels, 2);
    EXPECT_EQ(asset->frames, 3);
    EXPECT_EQ(std::vector<float>(asset->samples.begin(), asset->samples.end()), (std::vector<float> { 1, 2, 0, 4, 0, 6 }));
    EXPECT_EQ(asset->sample(1, 2), 6.0f);

    // Long enough for the wide steps: every nonfinite value becomes 0 wherever
    // it lies, every finite one (the largest, a subnormal, -0) keeps its bits.
    std::vector<float> values(2 * 70);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.5f * static_cast<float>(i) - 30.0f;
    values[5] = std::numeric_limits<float>::max();
    values[6] = -std::numeric_limits<float>::denorm_min();
    values[7] = -0.0f;
    auto expected = values;
    // The places include the first and the last of the 140 values, neighbours (16 and 17) and odd
    // and even indices. Odd ones get minus infinity and even ones NaN, so both kinds are met.
    for (const std::size_t at : { 0, 16, 17, 33, 64, 100, 139 })
    {
        values[at] = at % 2 ? -inf : std::nanf("");
        expected[at] = 0.0f;
    }
    writeFloats(dir / "long.raw", values);
    const auto wide = readAsset(description(2, 70, dir / "long.raw"));
    ASSERT_EQ(wide->samples.size(), expected.size());
    // Compared as bytes, because a float comparison would take -0 and 0 as equal and miss a lost
    // sign.
    EXPECT_EQ(std::memcmp(wide->samples.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

TEST(Asset, RefusesBadDescriptionsAndFiles)
{
    TempDir dir;
    writeFloats(dir / "six.raw", { 1, 2, 3, 4, 5, 6 });
    {
        std::ofstream longer(dir / "long.raw", std::ios::binary);
        // Five bytes are one more than the single float that the description of one channel and
        // one frame asks for, so a trailing rest must be refused too.
        longer.write("\0\0\0\0\0", 5);
    }
    // The text of a filesystem error depends on the library and the path, so the expected message
    // is taken from the same failing call instead of being written out.
    const auto missingFile = dir / "absent.raw";
    std::string missingMessage;
    try
    {
        (void)std::filesystem::file_size(missingFile);
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        missingMessage = error.what();
    }

    struct Case
    {
        juce::var value;
        std::string message;
    };
    // 32 channels of 536870912 frames at 4 bytes are 64 GiB, far over the limit. The six floats
    // are 24 bytes, while 2 channels of 2 frames need only 16, so a file that is too long is
    // refused as well.
    const Case cases[] = {
        { description(33, 1, dir / "six.raw"), "Out-of-range/nonfinite number: channels" },
        { description(1, 0, dir / "six.raw"), "Out-of-range/nonfinite number: frames" },
        { json(R"({"channels": 1, "frames": 1.5})"), "Expected integer: frames" },
        { json(R"({"channels": 1})"), "Missing field: frames" },
        { description(32, 536870912, dir / "six.raw"), "Asset exceeds 4 GiB" },
        { json(R"({"channels": 1, "frames": 1, "path": ""})"), "Expected nonempty string: path" },
        { description(1, 6, missingFile), missingMessage },
        { description(2, 2, dir / "six.raw"), "Asset file size does not match" },
        { description(1, 1, dir / "long.raw"), "Asset file size does not match" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.value), c.message);
}

TEST(Asset, FourGibibytesExactlyPassesTheSizeLimit)
{
    TempDir dir;
    // The limit passes; the file then decides.
    EXPECT_EQ(failure(description(32, 33554432, dir / "absent.raw")).find("Asset exceeds"), std::string::npos);
}

TEST(Asset, AnAssetThatDoesNotFitInMemoryFailsWithItsSize)
{
    // A sparse 4 GiB file under an address-space limit of 2 GiB more than
    // this process holds now. Sanitizers reserve their shadow memory and
    // stop the process themselves when an allocation fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed allocation";
#endif
    TempDir dir;
    const auto file = dir / "huge.raw";
    { std::ofstream(file, std::ios::binary); }
    std::filesystem::resize_file(file, 4294967296ull);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t used = 0;
    // The number conversion skips the blanks after the colon and stops before the unit. The field
    // counts in kB, hence the factor 1024.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            used = static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    ASSERT_GT(used, 0u);
    // Only the soft limit is lowered. The hard one stays as it was, so the old value can be put
    // back without privileges.
    rlimit tight = saved;
    tight.rlim_cur = used + (2ull << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const auto message = failure(description(2, 536870912, file));
    // Put back before the comparison, so that neither a failure report nor a later test has to run
    // under the tight limit.
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(message, "Asset does not fit in memory: 4096.0 MiB");
}

TEST(Asset, ShortReadFails)
{
    // Kernel attribute files report 4096 bytes but deliver fewer.
    const std::filesystem::path file = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code error;
    // 1024 frames of one channel are 4096 bytes, so the size comparison passes and the read itself
    // must notice that fewer bytes arrive.
    if (std::filesystem::file_size(file, error) != 4096 || error)
        GTEST_SKIP() << "no short-reading file on this system";
    EXPECT_EQ(failure(description(1, 1024, file)), "Asset read failed");
}

TEST(Asset, UnreadableFileCannotBeOpened)
{
    TempDir dir;
    std::filesystem::path file = dir / "a.raw";
    std::int64_t frames = 1;
    if (geteuid() == 0)
    {
        // Root opens any regular file; a write-only kernel attribute (4096
        // bytes by its size) refuses reading even to root.
        file = "/sys/class/zram-control/hot_remove";
        frames = 1024;
        std::error_code error;
        if (std::filesystem::file_size(file, error) != 4096 || error)
            GTEST_SKIP() << "no file that root cannot read";
    }
    else
    {
        writeFloats(file, { 1 });
        std::filesystem::permissions(file, std::filesystem::perms::none);
    }
    EXPECT_EQ(failure(description(1, frames, file)), "Cannot open asset");
}
} // namespace
} // namespace vorn::test
