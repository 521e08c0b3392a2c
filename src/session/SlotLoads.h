#pragma once
// Sandboxed slots whose child is still loading its plug-in. The session loop
// goes on meanwhile (events, other commands); each load's "slot" command is
// answered once its child is ready, has failed or ran out of time, and the
// slot is stored then. Main thread only.
#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>
#include <vector>

namespace vorn
{
struct Session;
namespace sandbox
{
class Client;
}

class SlotLoads
{
public:
    SlotLoads();
    ~SlotLoads();
    SlotLoads(const SlotLoads&) = delete;
    SlotLoads& operator=(const SlotLoads&) = delete;

    // Starts the sandbox for a "slot" command (its "timeoutSeconds", default
    // 60, limits the load). Throws what fails before the child runs.
    void start(const juce::String& name, const juce::var& command, double sampleRate, int blockSize);
    bool loading(const juce::String& name) const;
    // Session loop: stores the slots that have loaded and answers every
    // finished load's command.
    void finish(Session& session);
    // The session ends: the children still loading are killed and their
    // commands answered with a failure.
    void abandon();

private:
    struct Load;
    std::vector<std::unique_ptr<Load>> loads;
};

// Throws "Slot is still loading" when `name` is being loaded.
void requireLoaded(const SlotLoads& loads, const juce::String& name);
} // namespace vorn
