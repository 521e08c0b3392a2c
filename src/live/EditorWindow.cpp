#include "live/EditorWindow.h"

#include "app/Display.h"
#include "app/Fields.h"
#include "live/PluginEditor.h"

namespace vorn
{
EditorWindow::EditorWindow(const juce::String& title)
    : juce::DocumentWindow(title, editorWindowBackground, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(true);
}

EditorWindow::EditorWindow(juce::AudioProcessor& processor, std::function<void()> closed)
    : EditorWindow(processor.getName())
{
    onClose = std::move(closed);
    auto editor = createPluginEditor(processor);
    const bool resizable = editor->isResizable();
    setContentOwned(editor.release(), true);
    setResizable(resizable, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
}

EditorWindow::~EditorWindow()
{
    clearContentComponent();
}

void requireDisplay()
{
    require(displayAnswers() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr,
            "No display to show the plug-in window on");
}

void EditorWindow::closeButtonPressed()
{
    closed = true;
    if (onClose)
        juce::MessageManager::callAsync(onClose);
    else
        setVisible(false);
}
} // namespace vorn
