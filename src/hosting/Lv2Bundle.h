#pragma once
// What an LV2 bundle holds, read from its own files alone (the bundle is
// parsed by itself, not with the other bundles installed). Main thread.
#include <juce_core/juce_core.h>

namespace vorn
{
// The URIs of the plug-ins `bundle` describes, in the order its plug-ins
// are listed everywhere (sorted by URI, as the LV2 library keeps them).
juce::StringArray lv2PluginUris(const juce::File& bundle);

// True when `text` (not NUL-terminated) is an LV2 state in Turtle, as the
// framework's LV2 hosting saves one, that applies to the plug-in `pluginUri`.
bool lv2StateAppliesTo(const char* text, size_t size, const juce::String& pluginUri);
} // namespace vorn
