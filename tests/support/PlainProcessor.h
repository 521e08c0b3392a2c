#pragma once
// The processor overrides every test processor needs but none cares about:
// no editor, one unnamed program, no tail, no MIDI output.
#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn::test
{
template <typename Base>
class PlainProcessor : public Base
{
public:
    using Base::Base;

    double getTailLengthSeconds() const override { return 0.0; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
};
} // namespace vorn::test
