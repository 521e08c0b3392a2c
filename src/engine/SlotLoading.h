#pragma once
// Loading a plug-in into an engine slot in this process.
#include "engine/Chain.h"

#include <memory>

namespace vorn
{
// Selects the plug-in named by the command's "pluginPath" (+ "identifier"),
// creates it at `sampleRate`, applies "statePath" and "parameters", and forces
// the stereo layout. Throws the loading errors of the plug-in hosting.
std::shared_ptr<EngineSlot> loadInProcessSlot(const juce::var& command, double sampleRate);
} // namespace vorn
