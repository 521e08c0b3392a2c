#pragma once
// The "editor" and "closeEditor" commands: a slot's plug-in editor, in this
// process or in the slot's sandbox.
#include "engine/Chain.h"

#include <memory>

namespace vorn
{
// Shows (or raises) the slot's plug-in window, in this process or in its
// sandbox. Once it shows: "editorOpened" {"slot", "width", "height"} for a
// new window, then the success reply {"width", "height"} when the command
// has a "reply" member; a sandbox that could not show it answers the failure.
// Its closing reports "editorClosed" under `name`.
void openEditor(const std::shared_ptr<EngineSlot>& slot, const juce::String& name, const juce::var& command);

// Closes the slot's window as its close button does ("editorClosed" follows);
// throws when none is open.
void closeEditorAsUser(const std::shared_ptr<EngineSlot>& slot);

// Closes every slot's plug-in window without "editorClosed" events (the end
// of a session).
void closeEditors(Engine& engine);
} // namespace vorn
