#include "live/DisplayLoss.h"

// The framework's window-system classes, with the X headers they need
// (before any other of the framework's headers).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "live/EditorWindow.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>

namespace vorn
{
namespace
{
std::atomic<bool> lost{false};

void closeEveryWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<EditorWindow*>(desktop.getComponent(i)))
            window->closeButtonPressed();
}

// Called by Xlib on the thread that found the connection broken (the message
// thread: only it talks to the server) after the I/O error handler; returning
// leaves the connection marked dead, so later calls on it do nothing.
void connectionBroken(::Display* display, void*)
{
    if (lost.exchange(true))
        return;
    std::fprintf(stderr, "The display's connection broke: plug-in windows are closed\n");
    std::fflush(stderr);
    // Its socket stays readable (at its end) for good: unwatched, or the loop would spin.
    juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
    juce::MessageManager::callAsync(closeEveryWindow);
}
} // namespace

void guardDisplayConnection()
{
#if JUCE_LINUX
    static ::Display* guarded = nullptr;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || display == guarded)
        return;
    using ExitHandler = void (*)(::Display*, void*);
    using SetExitHandler = void (*)(::Display*, ExitHandler, void*);
    // libX11 is loaded already: the framework opened the connection through it.
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    auto setExitHandler = library != nullptr
                              ? reinterpret_cast<SetExitHandler>(dlsym(library, "XSetIOErrorExitHandler"))
                              : nullptr;
    if (setExitHandler == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    setExitHandler(display, connectionBroken, nullptr);
    guarded = display;
#endif
}

bool displayLost()
{
    return lost.load();
}
} // namespace vorn
