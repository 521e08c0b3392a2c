#include "live/QueuedWindowEvents.h"

// The framework's window-system classes, with the X headers they need.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace vorn
{
void deliverQueuedWindowEvents()
{
#if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    // The message goes to a window of this connection: to the framework itself.
    ::Window target = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents() && target == 0; ++i)
        if (auto* peer = desktop.getComponent(i)->getPeer())
            target = reinterpret_cast<::Window>(peer->getNativeHandle());
    if (target == 0)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    if (x.xEventsQueued(display, QueuedAlready) == 0)
        return;
    static const ::Atom wake = x.xInternAtom(display, "VORN_WAKE", False);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = target;
    message.xclient.message_type = wake;
    message.xclient.format = 32;
    x.xSendEvent(display, target, False, NoEventMask, &message);
    x.xFlush(display);
#endif
}
} // namespace vorn
