#pragma once
// The engine session's command set.
#include "session/Session.h"

#include <string>

namespace vorn
{
// Runs one command object on the session thread. Returns the members of its
// success reply (a JSON object, possibly empty) for commands that reply, or
// void for commands that answer only when they fail. Throws a runtime error
// with the failure message; "quit" is handled by the session loop.
juce::var runCommand(Session& session, const juce::String& name, const juce::var& command);

// Runs one command object as the session loop does ("quit" aside) and returns
// the line to answer with: its success reply, its failure answer, or void for
// a command that succeeded without a reply.
juce::var answerCommand(Session& session, const juce::var& command);
} // namespace vorn
