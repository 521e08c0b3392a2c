#pragma once
// Finds the plug-in a reference names (a VST3 module's processor or an LV2
// bundle's plug-in), creates instances of it, and forces processors into the
// stereo layout the host uses. Main thread.
#include "hosting/MainBuses.h"
#include "hosting/PluginReference.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <memory>

namespace vorn
{
class SelectedPlugin
{
public:
    // Scans the module or bundle the reference names.
    explicit SelectedPlugin(const PluginReference& reference);
    ~SelectedPlugin();
    SelectedPlugin(const SelectedPlugin&) = delete;
    SelectedPlugin& operator=(const SelectedPlugin&) = delete;

    // The description the reference's identifier names, or the first one.
    const juce::PluginDescription* choose(const PluginReference& reference) const;

    // A new instance at `sampleRate` for blocks of up to `maxBlock` frames:
    // the job's own rate and largest block, so that preparing it for them
    // keeps this instance (an LV2 instance is made again for any other
    // rate). Instances must be destroyed before this object.
    std::unique_ptr<juce::AudioPluginInstance> create(const juce::PluginDescription& description, double sampleRate,
                                                      int maxBlock = 512);

    // True when `file` is the selected module, lies inside its bundle or is a
    // hard link to one of the bundle's files: writing there would destroy
    // the plug-in (and truncate the loaded binary under the running process).
    bool contains(const std::filesystem::path& file) const;

    // Every processor description of the module, in the order found.
    const juce::OwnedArray<juce::PluginDescription>& descriptions() const { return types; }

    PluginFormat pluginFormat() const { return kind; }

    // Side-chain ports an LV2 plug-in declares among the ungrouped inputs
    // that the framework folds into its main input bus (they come last);
    // 0 for VST3 and for plug-ins whose key is a bus of its own.
    int embeddedKeyChannels(const juce::PluginDescription& description) const;

private:
    PluginFormat kind;
    std::filesystem::path module;
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;
};

// The key (side-chain) input to configure.
struct KeyRequest
{
    // Enables the first auxiliary input, stereo or else mono; throws when the
    // plug-in has none or refuses both.
    bool wanted = false;
    // `SelectedPlugin::embeddedKeyChannels`: the main input's last channels
    // are the key, fed (with silence when not wanted) whatever is asked.
    int embedded = 0;
};

// Stereo main output; stereo main input for effects (and for instruments that
// refuse to run without one); every other bus disabled but the key input when
// asked for. A plug-in that refuses stereo but accepts a mono main input
// and/or output gets those instead. Returns the channel counts to process
// with (`processStereo`).
MainBuses configureStereo(juce::AudioProcessor& processor, bool isInstrument, KeyRequest key = {});
} // namespace vorn
