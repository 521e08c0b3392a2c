/*
 * Titles a sandbox editor window with the plug-in's name and clears its content before the base
 * destructor runs.
 */
#include "session/EngineEditorWindow.h"

namespace vorn
{
EngineEditorWindow::EngineEditorWindow(juce::AudioPluginInstance& instance, std::function<void()> closed)
    : sandbox::SandboxEditor(instance, instance.getName())
{
    onClose = std::move(closed);
}

EngineEditorWindow::~EngineEditorWindow()
{
    clearContentComponent();
}
} // namespace vorn
