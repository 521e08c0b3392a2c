#pragma once
// The sandbox's editor window: the plug-in's editor in a native window that
// tells its owner when the user closes it.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vorn::sandbox
{
class SandboxEditor : public juce::DocumentWindow
{
public:
    // A window titled with the plug-in's name showing `processor`'s editor,
    // centred, visible and in front.
    SandboxEditor(juce::AudioProcessor& processor, const juce::String& title);

    // Posts `onClose` to the message thread, so the window is never deleted
    // from inside its own button handler.
    void closeButtonPressed() override;

    std::function<void()> onClose;
};
} // namespace vorn::sandbox
