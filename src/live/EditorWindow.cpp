#include "live/EditorWindow.h"

#include "app/Display.h"
#include "app/Fields.h"

namespace vorn
{
EditorWindow::EditorWindow(const juce::String& title)
    : juce::DocumentWindow(title, editorWindowBackground, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(true);
}

void requireDisplay()
{
    require(displayAnswers() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr,
            "No display to show the plug-in window on");
}

void EditorWindow::closeButtonPressed()
{
    closed = true;
    setVisible(false);
}
} // namespace vorn
