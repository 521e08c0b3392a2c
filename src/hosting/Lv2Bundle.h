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

// The side-chain ports (lv2:isSideChain) of the plug-in `pluginUri` that the
// framework folds into its main input: with no port groups, its required
// audio inputs form one bus in port order, so the count given is that of
// required side-chain inputs that come after every other required input
// (1 or 2; 0 for anything else).
int lv2EmbeddedSideChainPorts(const juce::File& bundle, const juce::String& pluginUri);
} // namespace vorn
