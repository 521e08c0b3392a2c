/*
 * Lays out the transport buttons and status line above the plug-in's editor and keeps both sizes
 * in step. The editor leads: its size changes arrive through the component listener,
 * followEditor() resizes this component around it, and resized() then places the header and the
 * editor again.
 */
#include "live/PreviewContent.h"

#include <algorithm>

namespace vorn
{
namespace
{
const juce::Colour contentBackground{0xff1a1713};
const juce::Colour statusColour{0xffcbbfa8};
} // namespace

PreviewContent::PreviewContent(LivePreview& p, std::unique_ptr<juce::AudioProcessorEditor> pluginEditor,
                               const juce::String& statusText)
    : preview(p), editor(std::move(pluginEditor))
{
    addAndMakeVisible(pause);
    addAndMakeVisible(restart);
    addAndMakeVisible(status);
    addAndMakeVisible(*editor);
    status.setText(statusText, juce::dontSendNotification);
    status.setColour(juce::Label::textColourId, statusColour);

    pause.onClick = [this] { pause.setButtonText(preview.togglePlaying() ? "Pause" : "Play"); };
    restart.onClick = [this] { preview.requestRestart(); };

    editor->setTopLeftPosition(0, headerHeight);
    editor->addComponentListener(this);
    followEditor();
}

PreviewContent::~PreviewContent()
{
    // The editor is destroyed only after this body, so it must stop reporting to this object
    // first.
    editor->removeComponentListener(this);
}

void PreviewContent::followEditor()
{
    setSize(std::max(editor->getWidth(), minimumWidth), editor->getHeight() + headerHeight);
}

void PreviewContent::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    // resized() itself repositions the editor; a pure move leaves the size to follow unchanged.
    if (wasResized)
        followEditor();
}

void PreviewContent::resized()
{
    auto header = getLocalBounds().withHeight(headerHeight).reduced(6, 5);
    // The strip starts 34 - 2 * 5 = 24 high whatever this component's height, so a height of 20
    // trims it to 10.
    header.setHeight(std::max(0, std::min(24, getHeight() - 10)));
    pause.setBounds(header.removeFromLeft(70));
    header.removeFromLeft(6);
    restart.setBounds(header.removeFromLeft(80));
    header.removeFromLeft(10);
    status.setBounds(header);
    editor->setTopLeftPosition(0, headerHeight);
}

void PreviewContent::paint(juce::Graphics& g)
{
    g.fillAll(contentBackground);
}

juce::String previewStatus(std::int64_t frames, double sampleRate, const juce::String& deviceName,
                           double deviceSampleRate, int editIndex, int chainLength)
{
    auto text = "Looping " + juce::String(static_cast<double>(frames) / sampleRate, 1) + " s on " + deviceName;
    if (deviceSampleRate != sampleRate)
        text << " (resampled)";
    // `editIndex` counts from zero, the slot shown from one.
    if (chainLength > 1)
        text << " " << juce::String(juce::CharPointer_UTF8("\xc2\xb7")) << " slot " << (editIndex + 1) << " of "
             << chainLength;
    return text;
}
} // namespace vorn
