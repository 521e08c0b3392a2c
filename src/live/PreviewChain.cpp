/*
 * Turns a preview request into loaded plug-ins in three steps: chainMembers() picks the JSON
 * entries, chainReferences() reads each into a plug-in reference, and loadChain() creates and
 * configures one slot per reference. Order is kept throughout, so `editIndex` names the same
 * plug-in among the members, the references and the slots.
 */
#include "live/PreviewChain.h"

#include "app/Fields.h"
#include "hosting/PluginSettings.h"

namespace vorn
{
juce::Array<juce::var> chainMembers(const juce::var& request)
{
    if (!has(request, "chain"))
        return {request};
    const auto chain = field(request, "chain");
    require(chain.isArray() && chain.size() >= 1 && chain.size() <= maxChainLength,
            "chain must list 1 to 32 plugins");
    return *chain.getArray();
}

std::vector<PluginReference> chainReferences(const juce::var& request, const juce::Array<juce::var>& members,
                                             int editIndex)
{
    std::vector<PluginReference> references;
    references.reserve(static_cast<size_t>(members.size()));
    for (int j = 0; j < members.size(); ++j)
    {
        // With no "chain" the only member is the request itself, so the request's settings are
        // added below only for a real chain.
        references.push_back(readPluginReference(members.getReference(j)));
        // After the member's own settings, as the last word.
        if (j == editIndex && has(request, "chain"))
            readParameterSettings(request, references.back().parameters);
    }
    return references;
}

std::vector<ChainSlot> loadChain(const std::vector<PluginReference>& references, double sampleRate, int maxBlock)
{
    std::vector<ChainSlot> slots;
    slots.reserve(references.size());
    for (size_t j = 0; j < references.size(); ++j)
    {
        const auto& reference = references[j];
        ChainSlot slot;
        slot.selection = std::make_unique<SelectedPlugin>(reference);
        slot.description = *slot.selection->choose(reference);
        // Checked before the instance is created. preview() looks at the front slot alone to
        // choose between silence and the input file.
        require(j == 0 || !slot.description.isInstrument, "Only the first plugin in a chain may be an instrument");
        slot.instance = slot.selection->create(slot.description, sampleRate, maxBlock);
        loadSettings(*slot.instance, reference);
        configureStereo(*slot.instance, slot.description.isInstrument);
        slot.instance->setNonRealtime(false);
        slot.instance->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
        slots.push_back(std::move(slot));
    }
    return slots;
}
} // namespace vorn
