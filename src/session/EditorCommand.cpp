/*
 * Opens and closes the editor windows of slots. The outcome of opening arrives through callbacks
 * handed to the slot and goes out as emitted lines, while a refused close throws to the caller.
 */
#include "session/EditorCommand.h"

#include "app/Fields.h"
#include "app/OutputLines.h"
#include "engine/Engine.h"
#include "live/EditorWindow.h"
#include "session/Answers.h"

namespace vorn
{
void openEditor(const std::shared_ptr<EngineSlot>& slot, const juce::String& name, const juce::var& command)
{
    // Also for a sandboxed slot: its child shares this display, and a
    // window without one would take the child down.
    requireDisplay();
    // Both callbacks hold copies of what they need, since they can run after this call has
    // returned and its references are gone.
    slot->openEditor(
        [name](const juce::var& parameters) {
            emit(object({ { "event", "editorClosed" }, { "slot", name }, { "parameters", parameters } }));
        },
        [name, command](const EngineSlot::EditorShown& shown) {
            if (shown.error.isNotEmpty())
            {
                emit(failureAnswer(command, shown.error));
                return;
            }
            // Without an error but with opened false, the event is left out, yet a requested reply
            // is still sent.
            if (shown.opened)
                emit(object({ { "event", "editorOpened" }, { "slot", name }, { "width", shown.width },
                              { "height", shown.height } }));
            if (has(command, "reply"))
                emit(successReply(command, object({ { "width", shown.width }, { "height", shown.height } })));
        });
}

void closeEditorAsUser(const std::shared_ptr<EngineSlot>& slot)
{
    require(slot->closeEditorAsUser(), "The slot's editor window is not open");
}

void closeEditors(Engine& engine)
{
    for (const auto& [name, slot] : engine.allSlots())
        slot->closeEditor();
}
} // namespace vorn
