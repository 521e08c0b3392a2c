// The preview window's content: layout, the buttons' effect on the playback
// object, and the status line.
#include "Recorder.h"
#include "live/PreviewContent.h"

#include <gtest/gtest.h>

namespace vorn::test
{
namespace
{
// A bare editor whose size is fixed by its arguments, so that the layout tests can expect exact
// numbers.
class SizedEditor final : public juce::AudioProcessorEditor
{
public:
    SizedEditor(juce::AudioProcessor& processor, int width, int height) : AudioProcessorEditor(processor)
    {
        setSize(width, height);
    }
};

// Builds the content around a silent ten-frame loop. Members are destroyed in reverse order, so
// the content goes before the preview and the processor it works on; keep the processor declared
// first.
struct ContentRig
{
    // The 20 zero samples are the timeline's 10 frames times two channels.
    explicit ContentRig(int editorWidth, int editorHeight)
        : timeline(juce::JSON::parse(R"({"inputPath": "x.raw", "frames": 10, "sampleRate": 48000, "tempo": 120,
                                         "timeSig": {"num": 4, "den": 4}})"),
                   false),
          preview({&processor}, std::vector<float>(20, 0.0f), false, timeline, 0)
    {
        auto made = std::make_unique<SizedEditor>(processor, editorWidth, editorHeight);
        // Taken before the move below, which leaves `made` empty. The rig only observes the editor
        // through this pointer and must not delete it.
        editor = made.get();
        content = std::make_unique<PreviewContent>(preview, std::move(made), "Looping 0.0 s on D");
    }

    Recorder processor;
    RenderRequest timeline;
    LivePreview preview;
    SizedEditor* editor = nullptr;
    std::unique_ptr<PreviewContent> content;
};

// triggerClick() posts the click as a message, so a button has no effect until the loop has run.
// Call this between a click and the checks on it.
void dispatchMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
}
} // namespace

TEST(PreviewContent, SitsTheEditorUnderTheHeaderAndFollowsItsSize)
{
    ContentRig rig(300, 200);
    EXPECT_EQ(rig.content->getWidth(), 420) << "never narrower than 420";
    EXPECT_EQ(rig.content->getHeight(), 234);
    EXPECT_EQ(rig.editor->getPosition(), juce::Point<int>(0, 34));
    EXPECT_EQ(rig.content->pauseButton().getBounds(), juce::Rectangle<int>(6, 5, 70, 24));
    EXPECT_EQ(rig.content->restartButton().getBounds(), juce::Rectangle<int>(82, 5, 80, 24));
    EXPECT_EQ(rig.content->statusLabel().getBounds(), juce::Rectangle<int>(172, 5, 242, 24));

    // The test resizes the editor, not the content, which has to follow: 480 + 34 gives a height
    // of 514.
    rig.editor->setSize(640, 480);
    EXPECT_EQ(rig.content->getWidth(), 640);
    EXPECT_EQ(rig.content->getHeight(), 514);
    EXPECT_EQ(rig.content->statusLabel().getWidth(), 640 - 6 - 172);
}

TEST(PreviewContent, CutsTheHeaderToANarrowOrShortContent)
{
    ContentRig rig(300, 200);
    rig.content->setSize(100, 20);
    // Margins of 5 above and below leave 20 - 10 = 10 for the height. Across, the space ends at
    // 100 - 6 = 94, so the restart button, starting at 82, keeps 12 and the label nothing.
    EXPECT_EQ(rig.content->pauseButton().getBounds(), juce::Rectangle<int>(6, 5, 70, 10));
    EXPECT_EQ(rig.content->restartButton().getWidth(), 12);
    EXPECT_EQ(rig.content->statusLabel().getWidth(), 0);
    rig.content->setSize(100, 4);
    // A height of 4 is less than the two margins together; the result must stop at 0.
    EXPECT_EQ(rig.content->pauseButton().getHeight(), 0);
}

TEST(PreviewContent, PauseTogglesPlaybackAndNamesTheNextAction)
{
    ContentRig rig(300, 200);
    EXPECT_EQ(rig.content->pauseButton().getButtonText(), "Pause");
    rig.content->pauseButton().triggerClick();
    dispatchMessages();
    EXPECT_EQ(rig.content->pauseButton().getButtonText(), "Play");
    EXPECT_FALSE(rig.preview.playing.load());
    rig.content->pauseButton().triggerClick();
    dispatchMessages();
    EXPECT_EQ(rig.content->pauseButton().getButtonText(), "Pause");
    EXPECT_TRUE(rig.preview.playing.load());
}

TEST(PreviewContent, RestartAsksThePlaybackToRestart)
{
    ContentRig rig(300, 200);
    EXPECT_FALSE(rig.preview.restartRequested.load());
    rig.content->restartButton().triggerClick();
    dispatchMessages();
    EXPECT_TRUE(rig.preview.restartRequested.load());
}

TEST(PreviewContent, StatusLineInItsColour)
{
    ContentRig rig(300, 200);
    EXPECT_EQ(rig.content->statusLabel().getText(), "Looping 0.0 s on D");
    EXPECT_EQ(rig.content->statusLabel().findColour(juce::Label::textColourId), juce::Colour(0xffcbbfa8));
}

TEST(PreviewStatus, NamesLengthDeviceResamplingAndSlot)
{
    const juce::String dot = juce::String(juce::CharPointer_UTF8("\xc2\xb7"));
    // 96000 / 48000 is 2.0 s, the differing device rate adds the resampling note, and the
    // zero-based slot 1 reads as 2.
    EXPECT_EQ(previewStatus(96000, 48000, "D", 44100, 1, 3), "Looping 2.0 s on D (resampled) " + dot + " slot 2 of 3");
    // One frame rounds to 0.0 s; equal rates and a single slot leave their parts out.
    EXPECT_EQ(previewStatus(1, 48000, "D", 48000, 0, 1), "Looping 0.0 s on D");
    EXPECT_EQ(previewStatus(44100, 44100, "default", 48000, 0, 1), "Looping 1.0 s on default (resampled)");
    EXPECT_EQ(previewStatus(48000, 48000, "D", 48000, 31, 32), "Looping 1.0 s on D " + dot + " slot 32 of 32");
}
} // namespace vorn::test
