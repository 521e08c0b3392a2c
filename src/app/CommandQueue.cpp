/*
 * Hands lines from a blocking stream to a polling consumer through a deque guarded by one mutex.
 * The reader sleeps on a condition variable while the deque is full, and every take wakes it. The
 * end flag is raised only after the last line is queued.
 */
#include "app/CommandQueue.h"

#include "app/CrashReport.h"

#include <iostream>
#include <thread>

namespace vorn
{
void CommandQueue::startReading()
{
    startReading(std::cin);
}

void CommandQueue::startReading(std::istream& input)
{
    std::thread([this, &input] {
        // Signal stacks belong to a thread, so this one needs its own for a stack overflow in it
        // to be reported.
        const SignalStack crashStack;
        readLoop(input);
    }).detach();
}

void CommandQueue::readLoop(std::istream& input)
{
    std::string line;
    while (std::getline(input, line))
    {
        std::unique_lock<std::mutex> guard(lock);
        taken.wait(guard, [this] { return lines.size() < maxWaitingLines; });
        lines.push_back(std::move(line));
        line = std::string();
    }
    ended.exchange(true);
}

std::deque<std::string> CommandQueue::takeLines()
{
    return takeLines(maxWaitingLines);
}

std::deque<std::string> CommandQueue::takeLines(std::size_t most)
{
    std::deque<std::string> oldest;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (lines.size() <= most)
            oldest.swap(lines);
        else
        {
            const auto end = lines.begin() + static_cast<std::ptrdiff_t>(most);
            oldest.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(end));
            lines.erase(lines.begin(), end);
        }
    }
    taken.notify_all();
    return oldest;
}

// The flag is read first: once it is set no line can be added, so an empty queue is final.
bool CommandQueue::exhausted()
{
    if (!ended.load())
        return false;
    const std::lock_guard<std::mutex> guard(lock);
    return lines.empty();
}
} // namespace vorn
