#pragma once
// Standard-input line queue: a detached reader thread only reads and queues
// lines, so a consumer on the message thread never blocks on input.
#include <atomic>
#include <cstddef>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>

namespace vorn
{
class CommandQueue
{
public:
    static constexpr std::size_t maxWaitingLines = 65536;

    CommandQueue() = default;
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Starts the detached reader on `input` (standard input by default). The
    // queue and the stream must outlive the reader: keep them for the rest of
    // the process.
    void startReading();
    void startReading(std::istream& input);

    // All waiting lines, oldest first; the queue is left empty.
    std::deque<std::string> takeLines();

    // End of input reached and every line taken: the consumer may stop.
    bool exhausted();

    std::atomic<bool> ended{false};

private:
    void readLoop(std::istream& input);

    std::mutex lock;
    std::deque<std::string> lines;
};
} // namespace vorn
