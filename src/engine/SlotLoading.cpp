/*
 * Builds a slot step by step: the plug-in is chosen and created first, because settings, buses,
 * precision and the latency reader all work on the finished instance.
 */
#include "engine/SlotLoading.h"

#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"

namespace vorn
{
std::shared_ptr<EngineSlot> loadInProcessSlot(const juce::var& command, double sampleRate)
{
    auto slot = std::make_shared<EngineSlot>();
    // Kept in the slot, as `description` points to what choose returned from it.
    slot->selection = std::make_shared<SelectedPlugin>(command);
    const auto* description = slot->selection->choose(command);
    slot->description = *description;
    slot->instance = slot->selection->create(*description, sampleRate);
    loadSettings(*slot->instance, command);
    slot->buses = configureStereo(*slot->instance, description->isInstrument);
    slot->instance->setNonRealtime(false);
    slot->instance->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    slot->latencyReader = std::make_unique<LatencyReader>(*slot->instance);
    return slot;
}
} // namespace vorn
