#include "app/CommandQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

using vorn::CommandQueue;

namespace
{
// The reader is detached, so queue and stream must outlive it.
struct QueueOnStream
{
    std::istringstream input;
    CommandQueue queue;

    explicit QueueOnStream(std::string text) : input(std::move(text)) { queue.startReading(input); }

    void waitForEnd()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!queue.ended.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(queue.ended.load());
    }
};

// Kept reachable to the end of the process, where its reader may still be.
QueueOnStream& leak(QueueOnStream* q)
{
    // Never destroyed: the leak check runs after static destructors.
    static auto* const kept = new std::vector<QueueOnStream*>();
    kept->push_back(q);
    return *q;
}
} // namespace

TEST(CommandQueue, LinesQueuedBeforeEndOfInputAreTakenFirst)
{
    auto& q = leak(new QueueOnStream("one\ntwo\r\nthree"));
    q.waitForEnd();
    EXPECT_FALSE(q.queue.exhausted());
    const auto lines = q.queue.takeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "two\r"); // a carriage return stays part of the line
    EXPECT_EQ(lines[2], "three");
    EXPECT_TRUE(q.queue.exhausted());
    EXPECT_TRUE(q.queue.takeLines().empty());
}

TEST(CommandQueue, LongLineIsQueuedWhole)
{
    const std::string longLine(70000, 'x');
    auto& q = leak(new QueueOnStream(longLine + "\nshort\n"));
    q.waitForEnd();
    const auto lines = q.queue.takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], longLine);
    EXPECT_EQ(lines[1], "short");
}

TEST(CommandQueue, AFullQueueHoldsTheReaderBackAndLosesNoLine)
{
    constexpr int count = 65540 + 100;
    std::string input;
    for (int i = 0; i < count; ++i)
        input += std::to_string(i) + "\n";
    auto& q = leak(new QueueOnStream(input));
    // Taken in slices of 1000 while the reader goes on: every line arrives,
    // in order, and no more than the cap ever waits.
    std::vector<std::string> all;
    while (!q.queue.exhausted())
    {
        const auto slice = q.queue.takeLines(1000);
        EXPECT_LE(slice.size(), 1000u);
        all.insert(all.end(), slice.begin(), slice.end());
        if (slice.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; i += 997)
        EXPECT_EQ(all[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(all.back(), std::to_string(count - 1));
}

TEST(CommandQueue, AReaderThatFindsTheQueueFullWaitsForTheConsumer)
{
    std::string input;
    for (std::size_t i = 0; i < CommandQueue::maxWaitingLines + 5; ++i)
        input += "x\n";
    auto& q = leak(new QueueOnStream(input));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(q.queue.ended.load()) << "the reader went on past a full queue";
    EXPECT_EQ(q.queue.takeLines().size(), CommandQueue::maxWaitingLines);
    q.waitForEnd();
    EXPECT_EQ(q.queue.takeLines().size(), 5u);
}
