#pragma once
// The window that shows an in-process slot's plug-in editor during an engine
// session: the same window a sandbox shows for its plug-in. Closing it only
// posts `onClose`; the slot that owns the window deletes it.
#include "sandbox/SandboxEditor.h"

#include <functional>

namespace vorn
{
class EngineEditorWindow : public sandbox::SandboxEditor
{
public:
    EngineEditorWindow(juce::AudioPluginInstance& instance, std::function<void()> onClose);
    // The plug-in's editor goes first, then `onClose`, then the window.
    ~EngineEditorWindow() override;

    JUCE_DECLARE_NON_COPYABLE(EngineEditorWindow)
};
} // namespace vorn
