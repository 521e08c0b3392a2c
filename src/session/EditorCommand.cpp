#include "session/EditorCommand.h"

#include "app/Fields.h"
#include "app/OutputLines.h"
#include "engine/Engine.h"
#include "hosting/PluginSettings.h"
#include "live/EditorWindow.h"
#include "session/SandboxSlots.h"

namespace vorn
{
// An in-process slot's editor window is the one plug-in window of the program.
using EngineEditorWindow = EditorWindow;

namespace
{
// Runs on the message thread after the close button: the slot may be gone.
void editorClosed(const std::weak_ptr<EngineSlot>& weakSlot, const juce::String& name)
{
    const auto slot = weakSlot.lock();
    if (slot == nullptr)
        return;
    slot->editorWindow.reset();
    emit(object({ { "event", "editorClosed" }, { "slot", name }, { "parameters", parameterList(*slot->instance) } }));
}
} // namespace

void openEditor(const std::shared_ptr<EngineSlot>& slot, const juce::String& name)
{
    // Also for a sandboxed slot: its child shares this display, and a
    // window without one would take the child down.
    requireDisplay();
    if (slot->client != nullptr)
    {
        sendToSandbox(*slot, object({ { "cmd", "editor" } }));
        return;
    }
    if (slot->editorWindow != nullptr)
    {
        slot->editorWindow->toFront(true);
        return;
    }
    std::weak_ptr<EngineSlot> weakSlot = slot;
    slot->editorWindow = std::make_unique<EngineEditorWindow>(*slot->instance,
                                                              [weakSlot, name] { editorClosed(weakSlot, name); });
}

void closeEditors(Engine& engine)
{
    const std::lock_guard<std::mutex> guard(engine.slotLock);
    for (auto& [name, slot] : engine.slots)
    {
        if (slot == nullptr)
            continue;
        slot->editorWindow.reset();
        if (slot->client != nullptr)
            sendToSandbox(*slot, object({ { "cmd", "closeEditor" } }));
    }
}
} // namespace vorn
