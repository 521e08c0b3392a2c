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
        const SignalStack crashStack;
        readLoop(input);
    }).detach();
}

void CommandQueue::readLoop(std::istream& input)
{
    std::string line;
    while (std::getline(input, line))
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (lines.size() < maxWaitingLines)
            lines.push_back(std::move(line));
        line = std::string();
    }
    ended.exchange(true);
}

std::deque<std::string> CommandQueue::takeLines()
{
    std::deque<std::string> taken;
    const std::lock_guard<std::mutex> guard(lock);
    taken.swap(lines);
    return taken;
}

bool CommandQueue::exhausted()
{
    if (!ended.load())
        return false;
    const std::lock_guard<std::mutex> guard(lock);
    return lines.empty();
}
} // namespace vorn
