#pragma once
// A stand-in plug-in instance for hosted slots: delays its input by a set
// latency, records the MIDI it receives, and can throw from processBlock.
#include "PlainProcessor.h"
#include "session/InProcessSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace vorn::test
{
// A plain parameter in [0, 1].
class LevelParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    float getValue() const override { return value; }
    void setValue(float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 1.0f; }
    juce::String getName(int) const override { return "Level"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText(const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return "level"; }
    float get() const { return value; }

private:
    float value = 1.0f;
};

class FakeInstance : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    explicit FakeInstance(int latency, bool instrument = false);

    std::vector<std::vector<juce::uint8>> lastMidi; // raw messages of the last block
    bool throws = false;
    int stallMilliseconds = 0; // the next block sleeps this long first (once)
    int blocks = 0;
    int largestBlock = 0; // frames of the longest block processed
    LevelParameter* level = nullptr; // gain applied after the delay

    void fillInPluginDescription(juce::PluginDescription& description) const override;
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool acceptsMidi() const override { return isInstrument; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    bool isInstrument;
    std::vector<float> left;
    std::vector<float> right;
    std::size_t pos = 0;
};

// A slot holding a fake instance with the given latency.
std::shared_ptr<InProcessSlot> fakeSlot(int latency, bool instrument = false);
FakeInstance& fakeOf(EngineSlot& slot);
} // namespace vorn::test
