#include "engine/Chain.h"

#include "app/Fields.h"
#include "engine/Engine.h"
#include "engine/Mix.h"
#include "fx/Factory.h"
#include "fx/ReadValues.h"
#include "sandbox/Client.h"

#include <algorithm>
#include <stdexcept>

namespace vorn
{
namespace
{
void readSlotAutomation(const juce::var& element, ChainItem& item)
{
    for (const auto& entry : arrayOrNone(element.getProperty("automation", {})))
    {
        EngineCurve curve { readCurve(field(entry, "values"), 0.0, 1.0) };
        const auto index = static_cast<std::int32_t>(integer(entry, "index", 0, 1000000));
        item.slotAutomation.emplace_back(index, std::move(curve));
    }
}

void readHostedItem(const juce::var& element, const juce::String& name, Engine& engine,
                    juce::StringArray& missing, Chain& chain)
{
    auto found = engine.slot(name);
    if (found == nullptr)
    {
        missing.add(name);
        return;
    }
    ChainItem item;
    item.slot = std::move(found);
    if (element.isObject())
        readSlotAutomation(element, item);
    chain.push_back(std::move(item));
}

// The cached instance for `slotName`, replaced when the type or rate changed.
// `fresh` tells whether the instance was made here.
std::shared_ptr<EngineFx> cachedEffect(Engine& engine, const juce::String& slotName, const std::string& type,
                                       bool& fresh)
{
    const double rate = engine.deviceSampleRate > 0.0 ? engine.deviceSampleRate : 48000.0;
    auto& entry = engine.effects[slotName];
    fresh = entry == nullptr || entry->type != type || entry->sampleRate != rate;
    if (!fresh)
        return entry;
    auto effect = fx::create(type, rate);
    if (effect == nullptr)
    {
        if (entry == nullptr)
            engine.effects.erase(slotName);
        throw std::runtime_error("Unknown built-in effect");
    }
    auto made = std::make_shared<EngineFx>();
    made->type = type;
    made->sampleRate = rate;
    made->effect = std::move(effect);
    entry = made;
    return made;
}

void readEffectAutomation(const juce::var& element, const std::string& type, ChainItem& item)
{
    const auto* keys = fx::paramKeys(type);
    for (const auto& entry : arrayOrNone(element.getProperty("automation", {})))
    {
        const auto param = text(entry, "param").toStdString();
        const auto at = std::find(keys->begin(), keys->end(), param);
        if (at == keys->end())
            continue;
        EngineCurve curve { readCurve(field(entry, "values"), -1000000.0, 1000000.0) };
        item.fxAutomation.emplace_back(static_cast<std::int32_t>(at - keys->begin()), std::move(curve));
    }
}

void readEffectItem(const juce::var& element, Engine& engine, const EngineMix& mix, Chain& chain)
{
    const auto type = text(element, "fx").toStdString();
    const auto slotName = text(element, "slot");
    bool fresh = false;
    ChainItem item;
    item.fx = cachedEffect(engine, slotName, type, fresh);

    const auto values = readValues(type, element.getProperty("params", {}));
    if (fresh)
    {
        // Not yet visible to the audio thread.
        item.fx->effect->setParams(values, mix.tempo);
        item.fx->baseValues = values;
        item.fx->appliedValues = values;
        item.fx->tempo = mix.tempo;
    }
    else
    {
        item.fx->queue(values, mix.tempo);
    }

    readEffectAutomation(element, type, item);
    if (has(element, "key"))
        item.key = static_cast<std::int32_t>(integer(element, "key", -1, 1000000));
    chain.push_back(std::move(item));
}
} // namespace

void EngineFx::queue(const fx::Params& values, double newTempo)
{
    const std::lock_guard<std::mutex> guard(lock);
    pendingValues = values;
    pendingTempo = newTempo;
    pending.store(true);
}

void readChain(const juce::var& value, Engine& engine, const EngineMix& mix, juce::StringArray& missing,
               Chain& chain)
{
    for (const auto& element : arrayOrNone(value))
    {
        if (element.isString())
            readHostedItem(element, element.toString(), engine, missing, chain);
        else if (element.isObject() && has(element, "vst"))
            readHostedItem(element, element.getProperty("vst", {}).toString(), engine, missing, chain);
        else
            readEffectItem(element, engine, mix, chain);
    }
}

int chainLatency(const Chain& chain)
{
    int total = 0;
    for (const auto& item : chain)
    {
        if (item.slot == nullptr || item.slot->failed.load())
            continue;
        total += slotLatency(*item.slot);
    }
    return total;
}

int slotLatency(const EngineSlot& slot)
{
    if (slot.client != nullptr)
        return std::max(0, slot.client->latencySamples());
    if (slot.instance == nullptr)
        return 0;
    const int reported = slot.latencyReader != nullptr ? slot.latencyReader->current() : slot.instance->getLatencySamples();
    return std::max(0, reported);
}
} // namespace vorn
