#include "session/Answers.h"

#include <new>
#include <stdexcept>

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
juce::var answerWith(const juce::var& command, const std::function<juce::var()>& work)
{
    try
    {
        const auto members = work();
        return members.isVoid() ? juce::var() : successReply(command, members);
    }
    catch (const std::bad_alloc&)
    {
        // A command that does not fit leaves the session as it was: the
        // current mix stays until a new one is whole.
        return failureAnswer(command, "Not enough memory to run the \"" + command.getProperty("cmd", {}).toString() + "\" command");
    }
    catch (const std::exception& error)
    {
        return failureAnswer(command, juce::String::fromUTF8(error.what()));
    }
}
} // namespace vorn
