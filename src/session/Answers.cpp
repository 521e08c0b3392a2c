#include "session/Answers.h"

#include "app/Fields.h"

namespace vorn
{
namespace
{
// The command's "reply" value; void (written as null) when absent.
juce::var echo(const juce::var& command)
{
    return command.getProperty("reply", {});
}
} // namespace

juce::var successReply(const juce::var& command, const juce::var& members)
{
    auto answer = object({ { "event", "reply" }, { "reply", echo(command) }, { "ok", true } });
    if (auto* extra = members.getDynamicObject())
        for (const auto& member : extra->getProperties())
            answer.getDynamicObject()->setProperty(member.name, member.value);
    return answer;
}

juce::var failureAnswer(const juce::var& command, const juce::String& message)
{
    const auto value = echo(command);
    return object({ { "event", value.isVoid() ? "error" : "reply" },
                    { "reply", value },
                    { "ok", false },
                    { "error", message } });
}
} // namespace vorn
