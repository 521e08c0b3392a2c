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

std::vector<ChainSlot> loadChain(const juce::var& request, const juce::Array<juce::var>& members, int editIndex,
                                 double sampleRate)
{
    std::vector<ChainSlot> slots;
    slots.reserve(static_cast<size_t>(members.size()));
    for (int j = 0; j < members.size(); ++j)
    {
        const auto& member = members.getReference(j);
        ChainSlot slot;
        slot.selection = std::make_unique<SelectedPlugin>(member);
        slot.description = *slot.selection->choose(member);
        require(j == 0 || !slot.description.isInstrument, "Only the first plugin in a chain may be an instrument");
        slot.instance = slot.selection->create(slot.description, sampleRate);
        loadSettings(*slot.instance, member);
        if (j == editIndex && has(request, "chain") && has(request, "parameters"))
        {
            juce::DynamicObject::Ptr parametersOnly = new juce::DynamicObject();
            parametersOnly->setProperty("parameters", field(request, "parameters"));
            loadSettings(*slot.instance, juce::var(parametersOnly.get()));
        }
        configureStereo(*slot.instance, slot.description.isInstrument);
        slot.instance->setNonRealtime(false);
        slot.instance->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
        slots.push_back(std::move(slot));
    }
    return slots;
}
} // namespace vorn
