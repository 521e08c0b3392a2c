#pragma once
// The live preview's window: the edited plug-in's editor under a header strip
// with "Pause"/"Play", "Restart" and the status line.
#include "live/EditorWindow.h"
#include "live/LivePreview.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorn
{
// Same close behaviour as the editor window; titled "Live: " + plug-in name.
class PreviewWindow final : public EditorWindow
{
public:
    using EditorWindow::EditorWindow;
};

class PreviewContent final : public juce::Component, private juce::ComponentListener
{
public:
    static constexpr int headerHeight = 34;
    static constexpr int minimumWidth = 420;

    PreviewContent(LivePreview& preview, std::unique_ptr<juce::AudioProcessorEditor> editor,
                   const juce::String& status);
    ~PreviewContent() override;

    void resized() override;
    void paint(juce::Graphics& g) override;

    juce::TextButton& pauseButton() { return pause; }
    juce::TextButton& restartButton() { return restart; }
    const juce::Label& statusLabel() const { return status; }

private:
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void followEditor();

    LivePreview& preview;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::TextButton pause{"Pause"};
    juce::TextButton restart{"Restart"};
    juce::Label status;
};

// "Looping 2.0 s on D (resampled) · slot 2 of 3": the loop's length, the
// device, whether it resamples, and the edited member of a longer chain.
juce::String previewStatus(std::int64_t frames, double sampleRate, const juce::String& deviceName,
                           double deviceSampleRate, int editIndex, int chainLength);
} // namespace vorn
