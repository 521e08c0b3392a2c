#pragma once
// Refuses a VST3 class that has no edit controller before the framework tries
// to instantiate it: the framework's VST3 hosting crashes while taking such a
// half-made instance apart.
#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
// Throws "VST3 instance creation failed: plug-in class has no edit controller"
// when the module of `description` certainly offers no edit controller for
// it. Anything this check cannot decide is left to the framework. The module
// is opened for the check (framework versions differ in whether their scan
// leaves it loaded) and closed again.
void requireEditController(const juce::PluginDescription& description);
} // namespace vorn
