#pragma once
// The plug-ins of a live preview: one to 32 slots, each loaded, given its
// settings and forced into the stereo layout, ready for real-time playback.
#include "hosting/SelectedPlugin.h"

#include <memory>
#include <vector>

namespace vorn
{
// Members in this order so that the instance goes first, then its
// description, then the module it came from.
struct ChainSlot
{
    std::unique_ptr<SelectedPlugin> selection;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

inline constexpr int maxChainLength = 32;

// The request's "chain" entries, or the request itself when it has none.
juce::Array<juce::var> chainMembers(const juce::var& request);

// The plug-in reference of every member. The request's "parameters" also go
// to the member at `editIndex` when the request has a "chain".
std::vector<PluginReference> chainReferences(const juce::var& request, const juce::Array<juce::var>& members,
                                             int editIndex);

// Loads every plug-in at `sampleRate`, for blocks of up to `maxBlock` frames.
std::vector<ChainSlot> loadChain(const std::vector<PluginReference>& references, double sampleRate, int maxBlock);
} // namespace vorn
