/*
 * Turns the chain arrays of a mix document into ChainItems, and gives built-in effects instances
 * that outlive a mix update. readChain sorts each element into a hosted slot, looked up by name,
 * or a built-in effect, which is only checked and listed. planEffects then marks which listed
 * effects need a new instance, makeFreshEffects can build those ahead, and cacheEffects puts them
 * into the engine's cache and returns one instance per element. The plan is made against the cache
 * as it stands, so cacheEffects relies on it not changing in between. Parameters for a reused
 * instance travel through EngineFx::queue to the audio thread.
 */
#include "engine/Chain.h"

#include "app/Fields.h"
#include "engine/Engine.h"
#include "engine/Mix.h"
#include "fx/Factory.h"
#include "fx/ReadValues.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vorn
{
namespace
{
void readSlotAutomation(const juce::var& element, ChainItem& item)
{
    for (const auto& entry : arrayOrNone(element.getProperty("automation", {})))
    {
        // Hosted parameters are normalised, so values outside 0 to 1 are clamped by readCurve.
        EngineCurve curve { readCurve(field(entry, "values"), 0.0, 1.0) };
        // A lane named by id or name must find its parameter; one by index
        // the plug-in does not have is skipped as it plays.
        const auto index = has(entry, "id") || has(entry, "name")
                               ? item.slot->parameterIndex(readParameterKey(entry))
                               : static_cast<std::int32_t>(integer(entry, "index", 0, 1000000));
        item.slotAutomation.emplace_back(index, std::move(curve));
    }
}

// A hosted slot's key: a track that plays before it, into a key input.
std::int32_t readSlotKey(const juce::var& element, const juce::String& name, const EngineSlot& slot,
                         std::int32_t owner, std::int64_t keyTracks)
{
    const auto key = integer(element, "key", -1, 1000000);
    if (key < 0)
        return -1;
    const auto quotedName = "\"" + name.toStdString() + "\"";
    // With keyTracks 3, keys 0 to 2 pass and 3 throws. The limit keeps a track from listening to
    // itself or to a later track, whose output does not exist yet when it plays.
    if (key >= keyTracks)
        throw std::runtime_error("The key of slot " + quotedName + " is track " + std::to_string(key) + ", which "
                                 + (owner < 0 ? "the mix does not have" : "is not a track before it"));
    if (!slot.hasKeyInput)
        throw std::runtime_error("Slot " + quotedName
                                 + " has no side-chain input: load a plug-in that has one with \"key\": true");
    return static_cast<std::int32_t>(key);
}

void readHostedItem(const juce::var& element, const juce::String& name, Engine& engine,
                    juce::StringArray& missing, Chain& chain, std::int32_t owner, std::int64_t keyTracks)
{
    auto found = engine.slot(name);
    if (found == nullptr)
    {
        // An unknown slot is not an error here: its name is collected and no item is appended, so
        // the elements after it move up one position in the chain.
        missing.add(name);
        return;
    }
    ChainItem item;
    item.slot = std::move(found);
    if (element.isObject())
    {
        readSlotAutomation(element, item);
        if (has(element, "key"))
            item.key = readSlotKey(element, name, *item.slot, owner, keyTracks);
    }
    chain.push_back(std::move(item));
}

void readEffectAutomation(const juce::var& element, const std::string& type, ChainItem& item)
{
    // Not null, because readEffectItem has already refused a type without keys.
    const auto* keys = fx::paramKeys(type);
    for (const auto& entry : arrayOrNone(element.getProperty("automation", {})))
    {
        const auto param = text(entry, "param").toStdString();
        const auto at = std::find(keys->begin(), keys->end(), param);
        // A lane for a parameter this effect type does not have is dropped without an error.
        if (at == keys->end())
            continue;
        EngineCurve curve { readCurve(field(entry, "values"), -1000000.0, 1000000.0) };
        // The lane is stored by the key's place in the list, which runEffect uses directly as an
        // index into the parameter values.
        item.fxAutomation.emplace_back(static_cast<std::int32_t>(at - keys->begin()), std::move(curve));
    }
}

void readEffectItem(const juce::var& element, Chain& chain, std::int32_t owner, EffectElements& effects)
{
    EffectElement effect;
    effect.type = text(element, "fx").toStdString();
    effect.slot = text(element, "slot");
    if (fx::paramKeys(effect.type) == nullptr)
        throw std::runtime_error("Unknown built-in effect");
    effect.values = readValues(effect.type, element.getProperty("params", {}));
    effect.owner = owner;
    // The position the item gets when it is pushed below. It counts items really in the chain, so
    // skipped missing slots do not shift it.
    effect.index = chain.size();
    // Listed before the rest is read: a read that fails from here on still
    // leaves this element's change to the effect cache.
    effects.push_back(effect);

    ChainItem item;
    readEffectAutomation(element, effect.type, item);
    if (has(element, "key"))
        item.key = static_cast<std::int32_t>(integer(element, "key", -1, 1000000));
    chain.push_back(std::move(item));
}

} // namespace

// Only the newest values are kept: a second call before the audio thread has looked replaces the
// first. The flag is raised while the lock is still held, after both members are written.
void EngineFx::queue(const fx::Params& values, double newTempo)
{
    const std::lock_guard<std::mutex> guard(lock);
    pendingValues = values;
    pendingTempo = newTempo;
    pending.store(true);
}

void readChain(const juce::var& value, Engine& engine, juce::StringArray& missing, Chain& chain,
               std::int32_t owner, EffectElements& effects, std::int64_t keyTracks)
{
    for (const auto& element : arrayOrNone(value))
    {
        if (element.isString())
            readHostedItem(element, element.toString(), engine, missing, chain, owner, keyTracks);
        else if (element.isObject() && has(element, "vst"))
            readHostedItem(element, element.getProperty("vst", {}).toString(), engine, missing, chain, owner,
                           keyTracks);
        else
            readEffectItem(element, chain, owner, effects);
    }
}

double effectRate(const Engine& engine)
{
    return engine.deviceSampleRate > 0.0 ? engine.deviceSampleRate : 48000.0;
}

void planEffects(const Engine& engine, EffectElements& effects)
{
    const double rate = effectRate(engine);
    // The type each slot's cache entry will hold after the elements so far.
    std::map<juce::String, std::string> entries;
    // A slot used again in one chain gets an instance of its own: one
    // instance's state at two places of one signal path feeds its output back
    // into its input, block after block, and small blocks make that a loop
    // that can grow without bound.
    std::map<std::pair<std::int32_t, juce::String>, int> usesInChain;
    for (auto& effect : effects)
    {
        // Three uses of slot "a" in one chain become "a", "a" with a line break and 2, and "a"
        // with a line break and 3. Uses in different chains all count from 1, so they share one
        // instance.
        const int use = ++usesInChain[{ effect.owner, effect.slot }];
        effect.instance = use == 1 ? effect.slot : effect.slot + "\n" + juce::String(use);
        // The first element with an instance name is compared with the engine's cache, later ones
        // with the type the element before them leaves there. One name with types X, X, Y over a
        // cached X of the right rate gives reuse, reuse, fresh.
        const auto seen = entries.find(effect.instance);
        if (seen == entries.end())
        {
            const auto cached = engine.effects.find(effect.instance);
            effect.fresh = cached == engine.effects.end() || cached->second == nullptr
                           || cached->second->type != effect.type || cached->second->sampleRate != rate;
            effect.firstHolder = true;
            entries.emplace(effect.instance, effect.type);
        }
        else
        {
            effect.fresh = seen->second != effect.type;
            effect.firstHolder = effect.fresh;
            seen->second = effect.type;
        }
    }
}

std::shared_ptr<EngineFx> makeEffect(const EffectElement& effect, double rate, double tempo)
{
    auto made = std::make_shared<EngineFx>();
    made->type = effect.type;
    made->sampleRate = rate;
    made->effect = fx::create(effect.type, rate);
    if (made->effect == nullptr)
        throw std::runtime_error("Unknown built-in effect");
    // Not yet visible to the audio thread.
    made->effect->setParams(effect.values, tempo);
    // Base and applied values start out equal to what the effect was just given, so the first
    // automated block calls setParams only if a curve differs from them.
    made->baseValues = effect.values;
    made->appliedValues = effect.values;
    made->tempo = tempo;
    return made;
}

std::vector<std::shared_ptr<EngineFx>> makeFreshEffects(const EffectElements& effects, double rate, double tempo)
{
    // Same length and order as `effects`, since cacheEffects matches the instances by element
    // index.
    std::vector<std::shared_ptr<EngineFx>> made(effects.size());
    for (std::size_t i = 0; i < effects.size(); ++i)
        if (effects[i].fresh)
            made[i] = makeEffect(effects[i], rate, tempo);
    return made;
}

std::vector<std::shared_ptr<EngineFx>> cacheEffects(Engine& engine, double tempo, const EffectElements& effects,
                                                    std::vector<std::shared_ptr<EngineFx>> madeAhead)
{
    const double rate = effectRate(engine);
    std::vector<std::shared_ptr<EngineFx>> instances;
    instances.reserve(effects.size());
    for (std::size_t i = 0; i < effects.size(); ++i)
    {
        const auto& effect = effects[i];
        if (effect.fresh)
        {
            // Made ahead from this element: only the rate can have moved since.
            auto ahead = i < madeAhead.size() ? std::move(madeAhead[i]) : nullptr;
            // An instance built for another rate is discarded and made again here.
            const bool fits = ahead != nullptr && ahead->sampleRate == rate;
            // Replacing the entry drops only the cache's reference. A chain still holding the old
            // instance, or an earlier element already in `instances`, keeps it alive.
            engine.effects[effect.instance] = fits ? std::move(ahead) : makeEffect(effect, rate, tempo);
        }
        const auto& entry = engine.effects[effect.instance];
        // A reused instance may be playing, so its values are queued rather than set. When several
        // elements share it, the last one's values win.
        if (!effect.fresh)
            entry->queue(effect.values, tempo);
        instances.push_back(entry);
    }
    return instances;
}

int chainLatency(const Chain& chain)
{
    int total = 0;
    for (const auto& item : chain)
    {
        // Failed slots pass the signal on undelayed in runSlot, so they must count 0 here too.
        if (item.slot == nullptr || item.slot->failed())
            continue;
        total += slotLatency(*item.slot);
    }
    return total;
}

int slotLatency(const EngineSlot& slot)
{
    return std::max(0, slot.latency());
}
} // namespace vorn
