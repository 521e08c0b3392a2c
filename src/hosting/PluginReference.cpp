/*
 * Turns the JSON that names a plug-in into typed values, and writes those values back as JSON.
 * Reading goes from the outside in: the path and format first, then the optional settings, then
 * each parameter entry and its key. Writing mirrors that and leaves out unset members, so reading
 * the result back finds them unset again. `missingStateAllowed` is not written, because a reader
 * derives it from "action".
 */
#include "hosting/PluginReference.h"

#include "app/Fields.h"

#include <limits>

namespace vorn
{
namespace
{
// Limits the entries of one array, not the total in a vector that several calls append to.
constexpr int maxParameterEntries = 65536;

PluginFormat formatOf(const juce::File& file)
{
    // exists() accepts a file as well as a directory, since a .vst3 may be either.
    if (file.exists() && file.hasFileExtension("vst3"))
        return PluginFormat::vst3;
    // An LV2 bundle is a directory; its manifest says which plug-ins it holds.
    require(file.isDirectory() && file.hasFileExtension("lv2") && file.getChildFile("manifest.ttl").existsAsFile(),
            "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle");
    return PluginFormat::lv2;
}
} // namespace

ProgramChoice readProgramChoice(const juce::var& container)
{
    ProgramChoice choice;
    // The JSON type decides: 3 selects position 3, while "3" selects a program named 3. The upper
    // bound needs the processor's count, so `findProgram` checks it.
    if (field(container, "program").isString())
        choice.name = text(container, "program");
    else
        choice.index = static_cast<int>(integer(container, "program", 0, std::numeric_limits<int>::max()));
    return choice;
}

juce::var programChoiceJson(const ProgramChoice& choice)
{
    // Tests whether an index is present, not its value, so position 0 is written as 0 and not as a
    // name.
    return choice.index ? juce::var(*choice.index) : juce::var(choice.name);
}

StateFormat readStateFormat(const juce::var& command)
{
    if (!has(command, "format"))
        return StateFormat::state;
    const auto format = text(command, "format");
    if (format == "vstpreset")
        return StateFormat::vstpreset;
    // An unknown format fails here instead of falling back to the default.
    require(format == "state", "format must be \"state\" or \"vstpreset\"");
    return StateFormat::state;
}

const char* formatName(PluginFormat format)
{
    return format == PluginFormat::lv2 ? "LV2" : "VST3";
}

void readParameterSettings(const juce::var& container, std::vector<ParameterSetting>& settings)
{
    if (!has(container, "parameters"))
        return;
    const auto entries = field(container, "parameters");
    require(entries.isArray() && entries.size() <= maxParameterEntries, "Invalid parameters array");
    settings.reserve(settings.size() + static_cast<size_t>(entries.size()));
    for (const auto& entry : *entries.getArray())
        settings.push_back(readParameterSetting(entry));
}

ParameterKey readParameterKey(const juce::var& entry)
{
    // Counts the naming members: an entry with both "id" and "name" gives 2 and is refused. An
    // entry with none gives 0, passes, and goes on to the index read below.
    const int named = int(has(entry, "index")) + int(has(entry, "id")) + int(has(entry, "name"));
    require(named <= 1, "A parameter is named by exactly one of index, id and name");
    ParameterKey key;
    if (has(entry, "id"))
    {
        key.by = ParameterKey::By::id;
        key.text = text(entry, "id");
    }
    else if (has(entry, "name"))
    {
        key.by = ParameterKey::By::name;
        key.text = text(entry, "name");
    }
    else
    {
        // The upper bound of the index is the plug-in's count, checked when applied.
        key.index = static_cast<int>(integer(entry, "index", 0, std::numeric_limits<int>::max()));
    }
    return key;
}

ParameterSetting readParameterSetting(const juce::var& entry)
{
    ParameterSetting setting;
    setting.key = readParameterKey(entry);
    if (has(entry, "text"))
    {
        require(!has(entry, "value"), "A parameter is given by value or by text, not both");
        setting.text = text(entry, "text");
    }
    else
    {
        // `text` stays unset here, which is how `parameterSettingJson` later tells a value from a
        // text, even an empty one.
        setting.value = static_cast<float>(number(entry, "value", 0.0, 1.0));
    }
    return setting;
}

void writeParameterKey(const ParameterKey& key, juce::DynamicObject& out)
{
    switch (key.by)
    {
    case ParameterKey::By::index: out.setProperty("index", key.index); break;
    case ParameterKey::By::id: out.setProperty("id", key.text); break;
    case ParameterKey::By::name: out.setProperty("name", key.text); break;
    }
}

juce::var parameterSettingJson(const ParameterSetting& setting)
{
    auto json = object({});
    auto* members = json.getDynamicObject();
    writeParameterKey(setting.key, *members);
    if (setting.text)
        members->setProperty("text", *setting.text);
    else
        members->setProperty("value", setting.value);
    return json;
}

PluginReference readPluginReference(const juce::var& container)
{
    PluginReference reference;
    // `path` takes a relative path in the folder the process started in,
    // whatever a plug-in made of the working folder since.
    const auto given = path(text(container, "pluginPath"));
    const auto name = juce::String::fromUTF8(given.string().c_str());
    // juce::File expects an absolute path, so a relative one is resolved against the working
    // directory first.
    const auto file = given.is_absolute() ? juce::File(name) : juce::File::getCurrentWorkingDirectory().getChildFile(name);
    reference.path = file.getFullPathName();
    // Checked before the settings are read, so a path that names no plug-in fails first.
    reference.format = formatOf(file);
    if (has(container, "identifier"))
        reference.identifier = text(container, "identifier");
    readPluginSettings(container, reference);
    return reference;
}

// Members absent from `container` leave the reference's program and paths as they were, and
// parameters are appended to those already there. `missingStateAllowed` is the exception: each
// call sets it anew.
void readPluginSettings(const juce::var& container, PluginReference& reference)
{
    if (has(container, "program"))
        reference.program = readProgramChoice(container);
    if (has(container, "statePath"))
        reference.statePath = text(container, "statePath");
    if (has(container, "presetPath"))
        reference.presetPath = text(container, "presetPath");
    // Without an "action" the text is empty, so a missing state or preset file is not accepted.
    const auto action = has(container, "action") ? text(container, "action") : juce::String();
    reference.missingStateAllowed = action == "editor" || action == "preview";
    readParameterSettings(container, reference.parameters);
}

juce::var pluginReferenceJson(const PluginReference& reference)
{
    auto json = object({{"pluginPath", reference.path}});
    auto* members = json.getDynamicObject();
    // Empty is the unset value for the identifier; the optional members below are tested for
    // presence instead, so an empty "statePath" is still written.
    if (reference.identifier.isNotEmpty())
        members->setProperty("identifier", reference.identifier);
    if (reference.program)
        members->setProperty("program", programChoiceJson(*reference.program));
    if (reference.statePath)
        members->setProperty("statePath", *reference.statePath);
    if (reference.presetPath)
        members->setProperty("presetPath", *reference.presetPath);
    if (!reference.parameters.empty())
    {
        juce::Array<juce::var> entries;
        entries.ensureStorageAllocated(static_cast<int>(reference.parameters.size()));
        // Keeps the vector's order, since settings are applied in sequence and a later one can
        // override an earlier one.
        for (const auto& setting : reference.parameters)
            entries.add(parameterSettingJson(setting));
        members->setProperty("parameters", entries);
    }
    return json;
}
} // namespace vorn
