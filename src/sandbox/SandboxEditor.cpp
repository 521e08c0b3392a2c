/*
 * Shows a plug-in's editor in a native window that takes its size from the editor and follows its
 * resizability.
 */
#include "sandbox/SandboxEditor.h"

#include "live/PluginEditor.h"

namespace vorn::sandbox
{
SandboxEditor::SandboxEditor(juce::AudioProcessor& processor, const juce::String& title)
    : juce::DocumentWindow(title, juce::Colour(0xff202226), juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(true);
    auto editor = createPluginEditor(processor);
    // Asked before `release()` empties `editor`; from then on the window owns the component.
    const bool resizable = editor->isResizable();
    setContentOwned(editor.release(), true);
    setResizable(resizable, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
}

void SandboxEditor::closeButtonPressed()
{
    if (onClose)
        juce::MessageManager::callAsync(onClose);
}
} // namespace vorn::sandbox
