// Parse time and peak memory of large request texts, read the way the program
// reads a request file: with parseJson, or with the framework's JSON parser
// the program used before (for comparison).
//   vorn_json_bench <parseJson|framework> <shape>
// Prints one line: shape, parser, bytes, seconds, peak resident MiB while
// parsing (the text itself included), and the outcome.
#include "app/Json.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{
constexpr std::size_t mebibytes64 = 64u << 20;

// Appends comma-separated copies of the item while one more, a comma and the tail still fit in 64
// MiB. The comma is counted even for the first item, so the result never exceeds the limit. With
// the one-byte item "0" this makes about 33.5 million elements.
std::string fillTo(std::string head, const std::string& item, const std::string& tail)
{
    head.reserve(mebibytes64);
    bool first = true;
    while (head.size() + item.size() + 1 + tail.size() <= mebibytes64)
    {
        if (!first)
            head += ',';
        head += item;
        first = false;
    }
    return head + tail;
}

// Builds one object with that many distinct keys; a count of 2 gives
// {"action":"status","x":{"k0":0,"k1":0}}.
std::string keys(int count)
{
    std::string text = "{\"action\":\"status\",\"x\":{";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}}";
}

std::string midiRequest()
{
    // Events lie 40 samples apart, so the last one, at 39,999,960, still falls inside the
    // 48,000,000 frames.
    std::string text = R"({"action":"render","frames":48000000,"midi":[)";
    for (int i = 0; i < 1'000'000; ++i)
        text += std::string(i > 0 ? "," : "") + R"({"sample":)" + std::to_string(i * 40)
                + R"(,"status":144,"data1":60,"data2":100})";
    return text + "]}";
}

std::string document(const std::string& shape)
{
    // The object is 19 bytes long, so with the padding the text is exactly 64 MiB, nearly all of
    // it trailing whitespace.
    if (shape == "spaces")
        return std::string(R"({"action":"status"})") + std::string(mebibytes64 - 19, ' ');
    if (shape == "emptyObjects")
        return fillTo(R"({"action":"status","x":[)", "{}", "]}");
    if (shape == "numbers")
        return fillTo(R"({"action":"status","x":[)", "0", "]}");
    if (shape == "strings")
        return fillTo(R"({"action":"status","x":[)", "\"a\"", "]}");
    if (shape == "keys200k")
        return keys(200'000);
    if (shape == "keys3m")
        return keys(3'000'000);
    if (shape == "midi1m")
        return midiRequest();
    throw std::runtime_error("unknown shape: " + shape);
}

// Finds the kernel's resident-memory high-water mark for this process. Dropping the six characters
// of the label leaves padding, digits and a unit; stol skips the padding and stops at the unit.
// Returns -1 when no such line exists.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void resetPeak()
{
    // Writing 5 here makes Linux lower the high-water mark to the memory resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <parseJson|framework> <shape>\n", argv[0]);
        return 2;
    }
    const std::string parser = argv[1];
    const std::string shape = argv[2];
    const auto text = document(shape);
    // This has to come after the text is built: fillTo returns a joined copy, so building briefly
    // holds two texts of up to 64 MiB, and that peak would otherwise hide the parser's own.
    resetPeak();

    std::string outcome = "ok";
    const auto start = std::chrono::steady_clock::now();
    try
    {
        // The value lives inside the try block, so freeing the parsed tree is part of the measured
        // time.
        juce::var value;
        if (parser == "framework")
        {
            // The framework parses its own string type, so this conversion counts towards its time
            // and memory.
            const auto json = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
            const auto result = juce::JSON::parse(json, value);
            if (result.failed())
                outcome = "Invalid JSON: " + result.getErrorMessage().toStdString();
        }
        else
        {
            value = vorn::parseJson(text);
        }
    }
    catch (const std::exception& error)
    {
        // A refusal by parseJson arrives as an exception and becomes the outcome, so a rejected
        // text still gets its line of figures.
        outcome = error.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-13s %-10s %9.1f MiB %8.2f s %8.0f MiB  %s\n", shape.c_str(), parser.c_str(),
                static_cast<double>(text.size()) / 1048576.0, seconds, static_cast<double>(peakResidentKiB()) / 1024.0,
                outcome.substr(0, 80).c_str());
    return 0;
}
