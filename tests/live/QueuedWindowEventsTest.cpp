// A window manager's close request that another call on the framework's X
// connection read into the client library's queue (as attaching a plug-in's
// view does) still closes the window at once.
// Before the X headers, whose macros (None) its own names would meet.
#include <gtest/gtest.h>

// The framework's window-system classes, with the X headers they need; before
// any include that takes the framework's header without them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "LiveComponents.h"
#include "PlainProcessor.h"
#include "app/Display.h"
#include "live/EditorWindow.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace vorn::test
{
namespace
{
class Silent final : public PlainProcessor<juce::AudioProcessor>
{
public:
    Silent() : PlainProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)) {}
    const juce::String getName() const override { return "Queued Close Probe"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return false; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// WM_DELETE_WINDOW to `window`, from a connection of its own, as a window
// manager sends it; returns once the server has it.
void sendCloseRequest(::Window window)
{
    auto& x = *juce::X11Symbols::getInstance();
    ::Display* manager = x.xOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.xInternAtom(manager, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.xInternAtom(manager, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    x.xSendEvent(manager, window, False, NoEventMask, &event);
    x.xSync(manager, False);
    x.xCloseDisplay(manager);
}

template <typename Condition>
bool runLoopUntil(Condition&& condition, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition() && std::chrono::steady_clock::now() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        deliverQueuedWindowEvents();
    }
    return condition();
}

// The test display, with the protocol atoms made before the framework looks
// them up, as on a desktop.
void useTestDisplay()
{
    ::setenv("DISPLAY", displayEnvironment().front().second.c_str(), 1);
    prepareX11();
    auto& x = *juce::X11Symbols::getInstance();
    ASSERT_TRUE(x.loadAllSymbols());
    ::Display* desktop = x.xOpenDisplay(nullptr);
    ASSERT_NE(desktop, nullptr);
    x.xInternAtom(desktop, "WM_PROTOCOLS", False);
    x.xInternAtom(desktop, "WM_DELETE_WINDOW", False);
    x.xSync(desktop, False);
    x.xCloseDisplay(desktop);
}
} // namespace

TEST(EditorWindows, ACloseRequestWaitingInTheQueueStillClosesTheWindow)
{
    useTestDisplay();
    const juce::ScopedJuceInitialiser_GUI gui;
    Silent processor;
    bool reported = false;
    EditorWindow window(processor, [&reported] { reported = true; });
    ASSERT_TRUE(runLoopUntil([&] { return window.isShowing(); }, 5000));
    const auto handle = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());

    sendCloseRequest(handle);
    {
        // Another call on the framework's connection takes the request into
        // the queue; the connection's descriptor is not readable afterwards.
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync(display, False);
    }
    EXPECT_TRUE(runLoopUntil([&] { return reported; }, 3000)) << "the close request stayed in the queue";
    EXPECT_TRUE(window.closed);
}

TEST(EditorWindows, AWindowIsShownAsOneNativeWindowMappedOnce)
{
    // A window manager closes the window it saw mapped: a window that was
    // mapped and then made again under another id loses that close.
    useTestDisplay();
    auto& x = *juce::X11Symbols::getInstance();
    ::Display* manager = x.xOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    const auto root = x.xRootWindow(manager, x.xDefaultScreen(manager));
    x.xSelectInput(manager, root, SubstructureNotifyMask);
    x.xSync(manager, False);
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        Silent processor;
        EditorWindow window(processor, [] {});
        ASSERT_TRUE(runLoopUntil([&] { return window.isShowing(); }, 5000));
        const auto handle = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());
        x.xSync(manager, False);
        std::vector<::Window> mapped;
        while (x.xPending(manager) > 0)
        {
            XEvent event{};
            x.xNextEvent(manager, &event);
            if (event.type == MapNotify)
                mapped.push_back(event.xmap.window);
        }
        EXPECT_EQ(mapped, std::vector<::Window> { handle });
    }
    // The framework's symbol table went with its window system: fetched again.
    juce::X11Symbols::getInstance()->xCloseDisplay(manager);
}
} // namespace vorn::test
