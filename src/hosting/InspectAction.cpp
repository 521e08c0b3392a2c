// The action that lists the processors of a VST3 module or the plug-ins of an
// LV2 bundle, with the parameters of the first one.
#include "hosting/InspectAction.h"

#include "app/Fields.h"
#include "hosting/PluginFacts.h"
#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"

namespace vorn
{
juce::var inspect(const juce::var& request)
{
    SelectedPlugin selection(readPluginReference(request));
    const bool details = flag(request, "details", false);
    const auto& types = selection.descriptions();
    const auto instance = selection.create(*types.getFirst(), 48000.0);

    juce::Array<juce::var> plugins;
    for (const auto* description : types)
        plugins.add(object({{"name", description->name},
                            {"manufacturer", description->manufacturerName},
                            {"identifier", description->createIdentifierString()},
                            {"isInstrument", description->isInstrument},
                            {"format", formatName(selection.pluginFormat())},
                            {"parameters", description == types.getFirst() ? parameterList(*instance)
                                                                           : juce::var(juce::Array<juce::var>())}}));
    for (int i = 0; i < plugins.size(); ++i)
        addInstanceFacts(plugins.getReference(i), selection, *types[i], i == 0 ? instance.get() : nullptr, details);
    return object({{"ok", true}, {"plugins", plugins}});
}
} // namespace vorn
