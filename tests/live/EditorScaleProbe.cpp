// Prints, for the environment it runs in, what the editor-creation rule did:
//   scale <pluginEditorScale()> calls <setScaleFactor calls> set <last factor>
//   generic <1 when a plug-in without an editor got the generic one> again <scale after changing the setting>
// The scale is computed once per process, so each case needs a process of its own.
#include "PlainProcessor.h"
#include "live/PluginEditor.h"

#include <cstdio>
#include <cstdlib>

namespace
{
class CountingEditor final : public juce::AudioProcessorEditor
{
public:
    explicit CountingEditor(juce::AudioProcessor& processor) : AudioProcessorEditor(processor) { setSize(200, 100); }
    void setScaleFactor(float scale) override
    {
        ++calls;
        last = scale;
        AudioProcessorEditor::setScaleFactor(scale);
    }
    int calls = 0;
    float last = 0.0f;
};

class Probe final : public vorn::test::PlainProcessor<juce::AudioProcessor>
{
public:
    explicit Probe(bool ownEditor) : own(ownEditor) {}
    const juce::String getName() const override { return "Probe"; }
    bool acceptsMidi() const override { return false; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    bool hasEditor() const override { return own; }
    juce::AudioProcessorEditor* createEditor() override { return own ? new CountingEditor(*this) : nullptr; }

private:
    bool own;
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    Probe withEditor(true);
    Probe without(false);
    auto editor = vorn::createPluginEditor(withEditor);
    auto fallback = vorn::createPluginEditor(without);
    const auto* counting = dynamic_cast<CountingEditor*>(editor.get());
    const bool generic = dynamic_cast<juce::GenericAudioProcessorEditor*>(fallback.get()) != nullptr
                         && fallback->getTransform().isIdentity();
    const float scale = vorn::pluginEditorScale();
    ::setenv("KESTRIN_PLUGIN_SCALE", "3", 1);
    std::printf("scale %g calls %d set %g generic %d again %g\n", static_cast<double>(scale), counting->calls,
                static_cast<double>(counting->last), generic ? 1 : 0, static_cast<double>(vorn::pluginEditorScale()));
    return 0;
}
