/*
 * Collects the facts about a plug-in that only a live instance can give and writes them into a
 * JSON report. The work runs on the caller's instance, or on a temporary one that ends with the
 * call. Buses are written first and need no preparation; asking for details also prepares and
 * releases the instance to learn its latency.
 */
#include "hosting/PluginFacts.h"

#include "hosting/PluginLatency.h"
#include "hosting/SelectedPlugin.h"

#include <exception>

namespace vorn
{
namespace
{
juce::var busList(const juce::AudioProcessor& processor, bool isInput)
{
    juce::Array<juce::var> buses;
    for (int index = 0; index < processor.getBusCount(isInput); ++index)
    {
        const auto* bus = processor.getBus(isInput, index);
        // The var made from this pointer shares ownership by reference count, so nothing here
        // deletes it.
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", bus->getName());
        entry->setProperty("channels", bus->getLastEnabledLayout().size());
        entry->setProperty("main", bus->isMain());
        buses.add(juce::var(entry));
    }
    return buses;
}

// Prepared once at the rate and block size every report uses: most plug-ins
// know their latency only once they are.
int preparedLatency(juce::AudioPluginInstance& instance)
{
    // The caller's own instance goes through this cycle too and comes back released.
    instance.prepareToPlay(48000.0, 512);
    const int latency = LatencyReader(instance).current();
    instance.releaseResources();
    return latency;
}
} // namespace

juce::var busesOf(const juce::AudioProcessor& processor)
{
    auto* buses = new juce::DynamicObject();
    buses->setProperty("inputs", busList(processor, true));
    buses->setProperty("outputs", busList(processor, false));
    return juce::var(buses);
}

void addInstanceFacts(juce::var& report, SelectedPlugin& selection, const juce::PluginDescription& description,
                      juce::AudioPluginInstance* instance, bool details)
{
    auto* members = report.getDynamicObject();
    std::unique_ptr<juce::AudioPluginInstance> own;
    if (instance == nullptr)
    {
        try
        {
            own = selection.create(description, 48000.0);
        }
        catch (const std::exception& failure)
        {
            // The failure is reported only here: the call returns normally, without "buses".
            members->setProperty("error", juce::String::fromUTF8(failure.what()));
            return;
        }
        // `own` keeps ownership, and `instance` only borrows until the function returns.
        instance = own.get();
    }
    members->setProperty("buses", busesOf(*instance));
    if (!details)
        return;
    members->setProperty("category", description.category);
    members->setProperty("latency", preparedLatency(*instance));
    members->setProperty("hasEditor", instance->hasEditor());
    members->setProperty("parameterCount", instance->getParameters().size());
    members->setProperty("programCount", instance->getNumPrograms());
}
} // namespace vorn
