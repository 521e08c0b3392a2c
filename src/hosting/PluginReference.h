#pragma once
// One hosted plug-in as a request names it: read once where a request enters
// (an action's request, the engine's "slot" command, a preview chain entry)
// and handed down typed; nothing below that boundary reads request JSON for
// it. The sandbox's request file carries it written out with
// `pluginReferenceJson` and the child reads it back with the same reader.
//
// Contract: `readPluginReference` checks the members' types and ranges and
// which plug-in format the path names (it looks at the file system, loads
// nothing); what only an instance can tell (an identifier that matches, a
// parameter index below the count, the state's format) is checked when the
// plug-in is loaded. Plain values: any thread may read a reference.
#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vorn
{
enum class PluginFormat
{
    vst3, // a .vst3 module file or bundle
    lv2,  // an .lv2 bundle directory holding manifest.ttl
};

// "VST3" or "LV2", as plug-in reports and "status" name them.
const char* formatName(PluginFormat format);

// One entry of "parameters": a normalised value for the parameter at `index`.
struct ParameterSetting
{
    int index = 0;
    float value = 0.0f;
};

struct PluginReference
{
    PluginFormat format = PluginFormat::vst3;
    // "pluginPath", absolute (a relative one is taken from the working folder).
    juce::String path;
    // "identifier" exactly as "inspect" reports it; empty picks the first.
    juce::String identifier;
    // "statePath" as given, and whether a missing file is accepted (the
    // "editor" and "preview" actions create it when they finish).
    std::optional<juce::String> statePath;
    bool missingStateAllowed = false;
    // "parameters" in request order, applied after the state.
    std::vector<ParameterSetting> parameters;
};

// Reads "pluginPath", "identifier", "statePath" and "parameters" of
// `container`; its "action" decides `missingStateAllowed`.
PluginReference readPluginReference(const juce::var& container);

// Reads only the settings: "statePath" (with the "action" that decides
// `missingStateAllowed`) and "parameters".
void readPluginSettings(const juce::var& container, PluginReference& reference);

// Appends "parameters" of `container` (when present) to `settings`.
void readParameterSettings(const juce::var& container, std::vector<ParameterSetting>& settings);

// The members `readPluginReference` reads, written out (a new JSON object).
juce::var pluginReferenceJson(const PluginReference& reference);
} // namespace vorn
