#pragma once
// The "editor" command: shows a slot's plug-in editor, in this process or in
// the slot's sandbox.
#include "engine/Chain.h"

#include <memory>

namespace vorn
{
// Sandboxed slot: asks the sandbox to show its window. In-process slot: raises
// the slot's window, or opens one whose closing reports "editorClosed".
void openEditor(const std::shared_ptr<EngineSlot>& slot, const juce::String& name);

// Closes every in-process editor window and asks every sandbox to close its
// own, without "editorClosed" events (the end of a session).
void closeEditors(Engine& engine);
} // namespace vorn
