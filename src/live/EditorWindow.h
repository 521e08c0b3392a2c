#pragma once
// The native top-level window that shows a plug-in's editor. Its close button
// only records the wish and hides the window; the owner's loop sees the flag,
// takes the editor out and destroys the window on its own thread and time.
#include "app/TerminationSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorn
{
class EditorWindow : public juce::DocumentWindow
{
public:
    // A window titled `title` on the desktop, with a close button only and
    // the system's own title bar. Not visible until the caller shows it.
    explicit EditorWindow(const juce::String& title);

    void closeButtonPressed() override;

    bool closed = false;
};

// Throws when there is no display to put a window on.
void requireDisplay();

// The background every plug-in window uses.
inline const juce::Colour editorWindowBackground{0xff202226};

// Runs the message loop in 10 ms slices, calling `between` before each slice,
// until the window is closed, the message loop is quitting or a termination
// signal arrived (which ends the job as closing the window does).
template <typename Between>
void runWindowLoop(const EditorWindow& window, Between&& between)
{
    for (;;)
    {
        between();
        if (window.closed || terminationRequested())
            return;
        if (!juce::MessageManager::getInstance()->runDispatchLoopUntil(10))
            return;
    }
}
} // namespace vorn
