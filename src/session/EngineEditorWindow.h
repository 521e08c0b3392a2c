#pragma once
// The window that shows an in-process slot's plug-in editor during an engine
// session. Closing it only posts `onClose`; the owner deletes the window.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vorn
{
class EngineEditorWindow : public juce::DocumentWindow
{
public:
    EngineEditorWindow(juce::AudioPluginInstance& instance, std::function<void()> onClose);
    ~EngineEditorWindow() override;

    void closeButtonPressed() override;

private:
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EngineEditorWindow)
};
} // namespace vorn
