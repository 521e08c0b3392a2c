#pragma once
// Standard-input line queue: a detached reader thread only reads and queues
// lines, so a consumer on the message thread never blocks on input. At most
// 65,536 lines wait; a reader that finds the queue full stops reading until
// the consumer takes lines, so the writer is held up by the pipe and no line
// is ever lost.
#include <atomic>
#include <condition_variable>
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
    // The oldest `most` waiting lines at the most, so that a flood of lines
    // is served in slices with the consumer's other work between them.
    std::deque<std::string> takeLines(std::size_t most);

    // End of input reached and every line taken: the consumer may stop.
    bool exhausted();

    std::atomic<bool> ended{false};

private:
    void readLoop(std::istream& input);

    std::mutex lock;
    std::condition_variable taken; // room in the queue again
    std::deque<std::string> lines;
};
} // namespace vorn
