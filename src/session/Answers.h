#pragma once
// The two answers a command line can get: the success reply and the failure
// answer. Both echo the command's "reply" member unchanged.
#include "app/Json.h"

#include <functional>

namespace vorn
{
// {"event": "reply", "reply": <echo>, "ok": true, then the members of `members` in order}.
juce::var successReply(const juce::var& command, const juce::var& members);

// {"event": "error" or "reply", "reply": <echo>, "ok": false, "error": message}.
// The event is "reply" only when the command carried a non-null "reply".
juce::var failureAnswer(const juce::var& command, const juce::String& message);

// Runs `work` for `command` and answers it: the success reply with the
// members it returns (void, no answer, when it returns void), else the
// failure answer with what it threw ("Not enough memory to run the
// \"<cmd>\" command" when it ran out of memory).
juce::var answerWith(const juce::var& command, const std::function<juce::var()>& work);
} // namespace vorn
