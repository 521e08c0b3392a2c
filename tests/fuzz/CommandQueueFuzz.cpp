// Fuzz target: standard input of an interactive job. Every line reaches the
// consumer whole and in order, and each goes through the JSON reader the
// consumers use.
#include "app/CommandQueue.h"
#include "app/Json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream stream(input);
    vorn::CommandQueue queue;
    queue.startReading(stream);

    std::string joined;
    std::size_t lines = 0;
    // Once exhausted, the detached reader has set `ended` as its last use of
    // the queue and the stream, so both may go.
    while (!queue.exhausted())
    {
        for (auto& line : queue.takeLines())
        {
            joined += line + "\n";
            ++lines;
            try
            {
                vorn::parseJson(line);
            }
            catch (const std::exception&)
            {
            }
        }
        std::this_thread::yield();
    }
    // getline drops the final line feed, and nothing is lost or reordered.
    const std::string expected = input.empty() || input.back() == '\n' ? input : input + "\n";
    if (joined != expected)
        std::abort();
    (void)lines;
    return 0;
}
