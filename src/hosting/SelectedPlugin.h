#pragma once
// Names a VST3 processor by "pluginPath" (+ optional "identifier"), creates
// instances of it, and forces processors into the stereo layout the host uses.
#include "hosting/MainBuses.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <memory>

namespace vorn
{
// The module file "pluginPath" names; a relative path is taken from the
// working folder. Looks at no file (a "~name/" path asks the user database).
juce::File pluginFileOf(const juce::var& request);

class SelectedPlugin
{
public:
    // Scans the module named by the request's "pluginPath".
    explicit SelectedPlugin(const juce::var& request);
    SelectedPlugin(const SelectedPlugin&) = delete;
    SelectedPlugin& operator=(const SelectedPlugin&) = delete;

    // The description named by "identifier", or the first one without it.
    const juce::PluginDescription* choose(const juce::var& request) const;

    // A new instance at `sampleRate` with an initial block size of 512 frames.
    // Instances must be destroyed before this object.
    std::unique_ptr<juce::AudioPluginInstance> create(const juce::PluginDescription& description, double sampleRate);

    // True when `file` is the selected module, lies inside its bundle or is a
    // hard link to one of the bundle's files: writing there would destroy
    // the plug-in (and truncate the loaded binary under the running process).
    bool contains(const std::filesystem::path& file) const;

    // Every processor description of the module, in the order found.
    const juce::OwnedArray<juce::PluginDescription>& descriptions() const { return types; }

private:
    std::filesystem::path module;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};

// Stereo main output; stereo main input for effects (and for instruments that
// refuse to run without one); every other bus disabled. A plug-in that refuses
// stereo but accepts a mono main input and/or output gets those instead.
// Returns the main-bus channel counts to process with (`processStereo`).
MainBuses configureStereo(juce::AudioProcessor& processor, bool isInstrument);
} // namespace vorn
