#pragma once
// The one native top-level window every plug-in editor is shown in (the
// "editor" action, the preview, an engine session's in-process slots and a
// sandbox's plug-in): a close button only, the system's own title bar and
// the same background. Closing never deletes the window from inside its own
// button handler: it sets `closed` and either posts `onClose` to the message
// thread, for owners driven by messages, or hides the window, for owners
// whose loop looks at the flag. The owner destroys it on its own time.
#include "app/TerminationSignals.h"
#include "live/QueuedWindowEvents.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vorn
{
class EditorWindow : public juce::DocumentWindow
{
public:
    // An empty window titled `title`, not on the desktop until `show`: the
    // caller sets its content, size and style first.
    explicit EditorWindow(const juce::String& title);
    // A window titled with the processor's name showing its editor (its own
    // or the generic one), resizable as the editor is, centred, visible and
    // in front; `onClose` as above.
    EditorWindow(juce::AudioProcessor& processor, std::function<void()> onClose);
    // The editor (the content) goes first, then `onClose`, then the window.
    ~EditorWindow() override;

    void closeButtonPressed() override;
    // Puts the window on the desktop with its final style, visible and in
    // front: one native window, shown once.
    void show();

    std::function<void()> onClose;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE(EditorWindow)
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
        deliverQueuedWindowEvents();
    }
}
} // namespace vorn
