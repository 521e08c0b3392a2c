#include "session/EditorCommand.h"

#include "app/Fields.h"
#include "app/OutputLines.h"
#include "engine/Engine.h"
#include "live/EditorWindow.h"

namespace vorn
{
void openEditor(const std::shared_ptr<EngineSlot>& slot, const juce::String& name)
{
    // Also for a sandboxed slot: its child shares this display, and a
    // window without one would take the child down.
    requireDisplay();
    slot->openEditor([name](const juce::var& parameters) {
        emit(object({ { "event", "editorClosed" }, { "slot", name }, { "parameters", parameters } }));
    });
}

void closeEditors(Engine& engine)
{
    const std::lock_guard<std::mutex> guard(engine.slotLock);
    for (auto& [name, slot] : engine.slots)
        if (slot != nullptr)
            slot->closeEditor();
}
} // namespace vorn
