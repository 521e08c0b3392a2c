#pragma once
// The session's side of sandboxed plug-in slots: loading, commands, and the
// events and failure reports their sandboxes send back.
#include "engine/Chain.h"

#include <memory>

namespace vorn
{
class Engine;

// A slot whose plug-in runs in a sandbox process started from the whole
// "slot" command; waits until the sandbox has loaded it.
std::shared_ptr<EngineSlot> loadSandboxedSlot(const juce::var& command, double sampleRate, int blockSize);

// Writes one command line to the slot's sandbox.
void sendToSandbox(EngineSlot& slot, const juce::var& message);

// "param" on a sandboxed slot; an index the plug-in does not have is ignored.
void setSandboxedParameter(EngineSlot& slot, int index, float value);

// "saveState" on a sandboxed slot: {"parameters"} or {"skipped": true}.
juce::var saveSandboxedState(EngineSlot& slot, const juce::var& command);

// The event messages every sandbox sent since the last call, in slot-name
// order and arrival order, as (slot name, message) pairs.
std::vector<std::pair<juce::String, juce::var>> takeSandboxEvents(Engine& engine);

// The diagnostic report of a failed sandboxed slot, or void.
juce::var sandboxReport(EngineSlot& slot);
} // namespace vorn
