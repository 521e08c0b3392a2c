#include "live/EditorWindow.h"

#include "app/Display.h"
#include "app/Fields.h"
#include "live/DisplayLoss.h"
#include "live/PluginEditor.h"

namespace vorn
{
// Not on the desktop yet: each change of style of a window on the desktop
// (title bar, resizability) makes a new native window and shows it, so a
// close request sent the moment one appeared reached a window already gone.
EditorWindow::EditorWindow(const juce::String& title)
    : juce::DocumentWindow(title, editorWindowBackground, juce::DocumentWindow::closeButton, false)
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
    show();
}

void EditorWindow::show()
{
    addToDesktop();
    setVisible(true);
    toFront(true);
}

EditorWindow::~EditorWindow()
{
    clearContentComponent();
}

void requireDisplay()
{
    require(!displayLost() && displayAnswers() &&
                juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr,
            "No display to show the plug-in window on");
    // Asking for the displays opened the framework's connection.
    guardDisplayConnection();
}

void EditorWindow::closeButtonPressed()
{
    // A second close request (the user clicking again) must not run `onClose` twice.
    if (closed)
        return;
    closed = true;
    if (onClose)
        juce::MessageManager::callAsync(onClose);
    else
        setVisible(false);
}
} // namespace vorn
