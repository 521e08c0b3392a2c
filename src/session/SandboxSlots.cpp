/*
 * Free functions that work a plug-in in another process through the client its slot holds. Loading
 * creates that client first and copies its instrument flag and name into the slot's description;
 * messages, parameter changes, state saves and reports then go through the same client. Apart from
 * the event sweep, these functions use the client without a null check, so callers must pass a
 * sandboxed slot.
 */
#include "session/SandboxSlots.h"

#include "app/Fields.h"
#include "engine/Engine.h"
#include "sandbox/Client.h"

#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int stateSaveTimeoutMs = 30000;
} // namespace

std::shared_ptr<EngineSlot> loadSandboxedSlot(const juce::var& command, double sampleRate, int blockSize)
{
    auto slot = std::make_shared<EngineSlot>();
    slot->client = std::make_shared<sandbox::Client>(command, sampleRate, blockSize);
    slot->description.isInstrument = slot->client->isInstrument;
    slot->description.name = slot->client->name;
    return slot;
}

void sendToSandbox(EngineSlot& slot, const juce::var& message)
{
    slot.client->send(message);
}

void setSandboxedParameter(EngineSlot& slot, int index, float value)
{
    slot.client->setParameter(index, value);
}

juce::var saveSandboxedState(EngineSlot& slot, const juce::var& command)
{
    auto& client = *slot.client;
    // Skipping is a normal result, not an exception, and the child is not asked.
    if (slot.failed.load() || client.dead.load())
        return object({ { "skipped", true } });
    const auto answer = client.request("saveState", object({ { "path", text(command, "path") } }), stateSaveTimeoutMs);
    // A reply that is no object, or whose "ok" is not true, throws, preferring the child's own
    // error text.
    if (!answer.isObject() || answer["ok"] != juce::var(true))
    {
        const auto error = answer["error"].toString();
        throw std::runtime_error(error.isNotEmpty() ? error.toStdString() : "The plugin's sandbox did not save its state");
    }
    return object({ { "parameters", answer["parameters"] } });
}

std::vector<std::pair<juce::String, juce::var>> takeSandboxEvents(Engine& engine)
{
    std::vector<std::pair<juce::String, juce::var>> taken;
    // Held for the whole walk over the slot map.
    const std::lock_guard<std::mutex> guard(engine.slotLock);
    for (const auto& [name, slot] : engine.slots)
        if (slot != nullptr && slot->client != nullptr)
            for (auto& message : slot->client->takeEvents())
                taken.emplace_back(name, std::move(message));
    return taken;
}

juce::var sandboxReport(EngineSlot& slot)
{
    return slot.client->report();
}
} // namespace vorn
