// The shared block's names, initial contents, and the creation and opening
// rules of the shared memory and the semaphores.
#include "FailureOf.h"
#include "realtime/Clocks.h"
#include "sandbox/protocol/SharedObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace vorn::sandbox
{
namespace
{
using test::failureOf;

// Linux shows the shared memory object "/x" as /dev/shm/x and the semaphore "/x" as
// /dev/shm/sem.x. The first character, the slash, is dropped here, so callers asking about a
// semaphore pass "/sem." plus its name without the slash.
bool inDevShm(const juce::String& name)
{
    return std::filesystem::exists("/dev/shm/" + name.substring(1).toStdString());
}

TEST(SandboxNames, CountPerProcessAndNameAllFourObjectsAlike)
{
    const auto first = SandboxNames::next();
    const auto second = SandboxNames::next();
    const juce::String pid(static_cast<int>(getpid()));
    // The counter is shared by the whole process, so another test may already have taken names.
    // Only the step is fixed: if first ends in "-7", second must end in "-8".
    const auto n = first.mapping.fromLastOccurrenceOf("-", false, false).getIntValue();
    EXPECT_GE(n, 1);
    EXPECT_EQ(first.mapping, "/KestrinSandbox-" + pid + "-" + juce::String(n));
    EXPECT_EQ(first.go, first.mapping + "-go");
    EXPECT_EQ(first.done, first.mapping + "-done");
    EXPECT_EQ(first.requestFile, "vorn-sandbox-" + pid + "-" + juce::String(n) + "-");
    EXPECT_EQ(second.mapping, "/KestrinSandbox-" + pid + "-" + juce::String(n + 1));
}

TEST(SharedBlock, FreshBlockHoldsTempoAndMeterAndZeroElsewhere)
{
    const auto names = SandboxNames::next();
    Region region(names.mapping, true);
    auto& block = region.block();
    // New shared memory is zero-filled, which would hide a field that initialise() forgets to
    // write. The 0x5a pattern makes such a field show up.
    std::memset(static_cast<void*>(&block), 0x5a, sizeof(SharedBlock));
    initialise(block);
    EXPECT_EQ(block.bpm, 120.0);
    EXPECT_EQ(block.timeSigNumerator, 4);
    EXPECT_EQ(block.timeSigDenominator, 4);
    EXPECT_EQ(block.version, kWireVersion);

    // With the four nonzero fields cleared, every byte left must be zero. Padding is counted too,
    // so initialise() has to clear the whole block and not just assign its members.
    block.bpm = 0.0;
    block.timeSigNumerator = 0;
    block.timeSigDenominator = 0;
    block.version = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < sizeof(SharedBlock); ++i)
        nonZero += bytes[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, 0u);
}

TEST(SharedBlock, CreatorRemovesTheObjectsAndOpenersLeaveThem)
{
    const auto names = SandboxNames::next();
    {
        Region created(names.mapping, true);
        Signal go(names.go, true);
        EXPECT_TRUE(inDevShm(names.mapping));
        EXPECT_TRUE(inDevShm("/sem." + names.go.substring(1)));
        {
            Region opened(names.mapping, false);
            Signal goOpened(names.go, false);
            // Both sides see the same bytes.
            opened.block().numSamples = 77;
            EXPECT_EQ(created.block().numSamples, 77);
        }
        // The openers are destroyed by now and the creators still live, so removal here would mean
        // that an opener took the names away.
        EXPECT_TRUE(inDevShm(names.mapping));
        EXPECT_TRUE(inDevShm("/sem." + names.go.substring(1)));
    }
    EXPECT_FALSE(inDevShm(names.mapping));
    EXPECT_FALSE(inDevShm("/sem." + names.go.substring(1)));
}

TEST(SharedBlock, CreationIsExclusiveAndOpeningNeedsTheObject)
{
    const auto names = SandboxNames::next();
    // Nothing exists under these names yet, so opening must fail rather than create the object.
    EXPECT_EQ(failureOf([&] { Region missing(names.mapping, false); }), "Sandbox shared memory not found");
    EXPECT_EQ(failureOf([&] { Signal missing(names.go, false); }), "Sandbox events not found");

    Region region(names.mapping, true);
    Signal go(names.go, true);
    EXPECT_EQ(failureOf([&] { Region again(names.mapping, true); }), "Could not create the plugin sandbox's shared memory");
    EXPECT_EQ(failureOf([&] { Signal again(names.go, true); }), "Could not create the plugin sandbox's events");
    // The failed second creation did not remove the first object.
    EXPECT_TRUE(inDevShm(names.mapping));
    EXPECT_EQ(failureOf([&] { Region opened(names.mapping, false); }), "no failure");
}

TEST(SharedBlock, SignalWaitEndsAtItsDeadlineOrAtAPost)
{
    const auto names = SandboxNames::next();
    Signal signal(names.go, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(signal.waitUntil(monotonicIn(30)));
    // The bound is one millisecond below the 30 ms wait, which leaves room for rounding of the
    // deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));

    // Posts are counted, not merged: two posts satisfy the next two waits at once, and the third
    // wait finds the count at zero and runs out.
    signal.post();
    signal.post();
    EXPECT_TRUE(signal.waitUntil(monotonicIn(1000)));
    EXPECT_TRUE(signal.waitUntil(monotonicIn(1000)));
    EXPECT_FALSE(signal.waitUntil(monotonicIn(1)));
}

TEST(SharedBlock, CountsAreHeldToTheirLimits)
{
    // The result stays within zero and the limit: -5 becomes 0, 4097 becomes 4096, and 512 passes
    // unchanged.
    EXPECT_EQ(boundedCount(-5, kMaxMidiEvents), 0);
    EXPECT_EQ(boundedCount(4097, kMaxMidiEvents), 4096);
    EXPECT_EQ(boundedCount(2147483647, kMaxBlockFrames), 16384);
    EXPECT_EQ(boundedCount(512, kMaxBlockFrames), 512);
}
} // namespace
} // namespace vorn::sandbox
