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

// How a request names one parameter: exactly one of "index" (its position),
// "id" (the plug-in's stable identifier) or "name". Only an instance can tell
// which position an id or a name stands for (`findParameter`).
struct ParameterKey
{
    enum class By
    {
        index,
        id,
        name,
    };
    By by = By::index;
    int index = 0;
    juce::String text; // the id or the name
};

// One entry of "parameters": the parameter and its "value" (normalised) or
// its "text" (as the plug-in displays it, parsed by the plug-in).
struct ParameterSetting
{
    ParameterKey key;
    float value = 0.0f;
    std::optional<juce::String> text;
};

// "program": a factory program by position or by name.
struct ProgramChoice
{
    std::optional<int> index;
    juce::String name;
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
    // "program", applied before the state file.
    std::optional<ProgramChoice> program;
    // "presetPath": a VST3 preset file, applied after the state file.
    std::optional<juce::String> presetPath;
    // "parameters" in request order, applied last.
    std::vector<ParameterSetting> parameters;
};

// Reads "pluginPath", "identifier", "statePath" and "parameters" of
// `container`; its "action" decides `missingStateAllowed`.
PluginReference readPluginReference(const juce::var& container);

// Reads only the settings: "program", "statePath" and "presetPath" (with the
// "action" that decides `missingStateAllowed`) and "parameters".
void readPluginSettings(const juce::var& container, PluginReference& reference);

// Appends "parameters" of `container` (when present) to `settings`.
void readParameterSettings(const juce::var& container, std::vector<ParameterSetting>& settings);

// "index", "id" or "name" of one parameter entry, command or automation lane.
ParameterKey readParameterKey(const juce::var& entry);

// "value" or "text" of `entry`, with the key already read.
ParameterSetting readParameterSetting(const juce::var& entry);

// "program" of `container`: a whole number from 0 or a name; and written out.
ProgramChoice readProgramChoice(const juce::var& container);
juce::var programChoiceJson(const ProgramChoice& choice);

// "format" of a "saveState" command: "state" (the default, the blob as
// saveState writes it) or "vstpreset".
enum class StateFormat
{
    state,
    vstpreset,
};
StateFormat readStateFormat(const juce::var& command);

// The members that name `key` and give the setting's value, written out.
void writeParameterKey(const ParameterKey& key, juce::DynamicObject& out);
juce::var parameterSettingJson(const ParameterSetting& setting);

// The members `readPluginReference` reads, written out (a new JSON object).
juce::var pluginReferenceJson(const PluginReference& reference);
} // namespace vorn
