#include "session/SandboxSlots.h"

#include "engine/Engine.h"

#include <stdexcept>

namespace vorn
{
// Sandboxed plug-ins need the sandbox client, which this build does not have
// yet: loading one fails, so no slot ever has a client and the operations
// below are never reached.
std::shared_ptr<EngineSlot> loadSandboxedSlot(const juce::var&, double, int)
{
    throw std::runtime_error("Sandboxed plug-ins are not available in this build; load with \"sandbox\": false");
}

void sendToSandbox(EngineSlot&, const juce::var&) {}

void setSandboxedParameter(EngineSlot&, int, float) {}

juce::var saveSandboxedState(EngineSlot&, const juce::var&)
{
    throw std::runtime_error("Sandboxed plug-ins are not available in this build");
}

std::vector<std::pair<juce::String, juce::var>> takeSandboxEvents(Engine&)
{
    return {};
}

juce::var sandboxReport(EngineSlot&)
{
    return {};
}
} // namespace vorn
