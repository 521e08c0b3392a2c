#pragma once
// The "editor" command: shows a slot's plug-in editor, in this process or in
// the slot's sandbox.
#include "engine/Chain.h"

#include <memory>

namespace vorn
{
// Shows (or raises) the slot's plug-in window, in this process or in its
// sandbox; its closing reports "editorClosed" under `name`.
void openEditor(const std::shared_ptr<EngineSlot>& slot, const juce::String& name);

// Closes every slot's plug-in window without "editorClosed" events (the end
// of a session).
void closeEditors(Engine& engine);
} // namespace vorn
