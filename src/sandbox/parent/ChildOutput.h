#pragma once
// What a sandbox child writes, sorted line by line: "@@sbx " messages of its
// protocol channel into replies (keyed "reply:<n>"), the ready message (keyed
// "ready") and events, and the last plain lines (its other output) kept for a
// report.
// Not locked itself: its owner guards it.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace vorn::sandbox
{
class ChildOutput
{
public:
    static constexpr std::size_t maxTailLines = 40;
    static constexpr std::size_t maxTailLineBytes = 500;

    enum class Line
    {
        ignored,      // blank, or a marker with no JSON object after it
        plain,        // kept in the tail
        message,      // stored as a reply, the ready message or an event
        editorClosed, // an event saying the user closed the editor
    };

    // One line of the protocol channel, without its line feed.
    Line take(const std::string& line);
    // One line of what the child printed elsewhere: never a message, whatever it says.
    Line keepPlain(const std::string& line);
    // The tail for a report, oldest first: a line written more than once
    // shows once, where it was last written, followed by " (n times)".
    juce::Array<juce::var> tailLines() const;
    // Removes and returns the message stored under `key`; void when absent.
    juce::var takeMessage(const juce::String& key);
    bool holds(const juce::String& key) const { return replies.count(key) != 0; }

    std::map<juce::String, juce::var> replies;
    std::vector<juce::var> events;
    struct TailLine
    {
        std::string text;
        std::size_t count = 1; // how often it was written
    };
    // Distinct lines by their last writing, oldest first: a plug-in that
    // repeats one line (an X error per redraw) cannot push the others out.
    std::deque<TailLine> tail;
    juce::String lastError;       // of the last message with "error" and "ok" not true
};
} // namespace vorn::sandbox
