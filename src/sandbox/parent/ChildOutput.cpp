/*
 * Sorts a child's lines into keyed messages, events and a bounded tail of plain text. `take` hands
 * a line without the marker to `keepPlain`; a marked one is parsed and stored by its members.
 * Keyed messages stay until `takeMessage` removes them, and events gather in the order they
 * arrived.
 */
#include "sandbox/parent/ChildOutput.h"

#include "app/Json.h"

#include <algorithm>

namespace vorn::sandbox
{
namespace
{
constexpr const char* marker = "@@sbx ";

bool isTrue(const juce::var& value)
{
    return value.isBool() && static_cast<bool>(value);
}
} // namespace

ChildOutput::Line ChildOutput::take(const std::string& line)
{
    const auto at = line.find(marker);
    if (at == std::string::npos)
        return keepPlain(line);

    // The message is the text after the first marker, whatever came before it.
    const auto text = line.substr(at + std::char_traits<char>::length(marker));
    const juce::var message = parseObjectLine(text);
    if (message.isVoid())
        return Line::ignored;

    auto* members = message.getDynamicObject();
    auto kind = Line::message;
    // "reply" is looked at first, so a message that also has "event" is still stored as a reply.
    // The number 7 gives the key "reply:7"; a second message under the same key replaces the
    // first.
    if (members->hasProperty("reply"))
        replies["reply:" + members->getProperty("reply").toString()] = message;
    else if (members->getProperty("event").toString() == "ready")
        replies["ready"] = message;
    else
    {
        events.push_back(message);
        if (members->getProperty("event").toString() == "editorClosed")
            kind = Line::editorClosed;
    }
    // Applies to replies, the ready message and events alike. A missing "ok" counts as not true,
    // and a later message without an error leaves the old text standing.
    if (members->hasProperty("error") && !isTrue(members->getProperty("ok")))
        lastError = members->getProperty("error").toString();
    return kind;
}

ChildOutput::Line ChildOutput::keepPlain(const std::string& line)
{
    if (line.find_first_not_of(" \t\r") == std::string::npos)
        return Line::ignored;
    // Cut before the comparison, so long lines that differ only beyond the limit count as the same
    // line.
    TailLine kept { line.substr(0, maxTailLineBytes) };
    const auto same = std::find_if(tail.begin(), tail.end(), [&](const TailLine& old) { return old.text == kept.text; });
    if (same != tail.end())
    {
        // The count moves along to the newest place: a, b, a leaves b, then a with count 2.
        kept.count = same->count + 1;
        tail.erase(same);
    }
    tail.push_back(std::move(kept));
    while (tail.size() > maxTailLines)
        tail.pop_front();
    return Line::plain;
}

juce::Array<juce::var> ChildOutput::tailLines() const
{
    juce::Array<juce::var> lines;
    for (const auto& line : tail)
    {
        auto shown = juce::String::fromUTF8(line.text.data(), static_cast<int>(line.text.size()));
        if (line.count > 1)
            shown << " (" << juce::String(static_cast<juce::uint64>(line.count)) << " times)";
        lines.add(shown);
    }
    return lines;
}

juce::var ChildOutput::takeMessage(const juce::String& key)
{
    const auto found = replies.find(key);
    if (found == replies.end())
        return {};
    auto message = found->second;
    replies.erase(found);
    return message;
}
} // namespace vorn::sandbox
