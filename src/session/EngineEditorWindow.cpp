#include "session/EngineEditorWindow.h"

#include "live/PluginEditor.h"

namespace vorn
{
EngineEditorWindow::EngineEditorWindow(juce::AudioPluginInstance& instance, std::function<void()> closed)
    : juce::DocumentWindow(instance.getName(), juce::Colour(0xff202226), juce::DocumentWindow::closeButton, true),
      onClose(std::move(closed))
{
    setUsingNativeTitleBar(true);
    auto editor = createPluginEditor(instance);
    const bool resizable = editor->isResizable();
    setContentOwned(editor.release(), true);
    setResizable(resizable, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
}

EngineEditorWindow::~EngineEditorWindow()
{
    // The plug-in's editor goes before anything else of the window.
    clearContentComponent();
}

void EngineEditorWindow::closeButtonPressed()
{
    // Posted, so the window is never deleted inside its own event handling.
    if (onClose)
        juce::MessageManager::callAsync(onClose);
}
} // namespace vorn
