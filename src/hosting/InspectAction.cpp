// The action that lists the processors of a VST3 module or the plug-ins of an
// LV2 bundle, with the parameters and programs of the first one (or of the
// one "identifier" names).
#include "hosting/InspectAction.h"

#include "app/Fields.h"
#include "hosting/PluginFacts.h"
#include "hosting/PluginSettings.h"
#include "hosting/Programs.h"
#include "hosting/SelectedPlugin.h"

namespace vorn
{
juce::var inspect(const juce::var& request)
{
    const auto reference = readPluginReference(request);
    SelectedPlugin selection(reference);
    const bool details = flag(request, "details", false);
    const auto& types = selection.descriptions();
    // "identifier" picks the plug-in whose parameters and programs are listed.
    const auto* chosen = selection.choose(reference);
    const auto instance = selection.create(*chosen, 48000.0);
    const auto none = juce::var(juce::Array<juce::var>());

    juce::Array<juce::var> plugins;
    for (const auto* description : types)
        plugins.add(object({{"name", description->name},
                            {"manufacturer", description->manufacturerName},
                            {"identifier", description->createIdentifierString()},
                            {"isInstrument", description->isInstrument},
                            {"format", formatName(selection.pluginFormat())},
                            {"parameters", description == chosen ? parameterList(*instance) : none}}));
    for (int i = 0; i < plugins.size(); ++i)
    {
        addInstanceFacts(plugins.getReference(i), selection, *types[i], types[i] == chosen ? instance.get() : nullptr,
                         details);
        plugins.getReference(i).getDynamicObject()->setProperty(
            "programs", types[i] == chosen ? programNames(*instance) : none);
    }
    return object({{"ok", true}, {"plugins", plugins}});
}
} // namespace vorn
