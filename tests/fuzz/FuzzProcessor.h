/*
 * Scales each block by its parameters and adds tiny offsets taken from the MIDI events and the
 * play head, so the output depends on everything the host hands over. The processor registers its
 * four parameters on construction, and processBlock reads them back through getParameters.
 * Parameter values are the only state its own code keeps from one block to the next.
 */
#pragma once
// The plug-in the sandbox fuzz targets host in place of a loaded one: hosted
// parameters as a loaded plug-in has them (continuous, stepped, switch), and
// a block procedure that reads every MIDI event, the transport and the
// parameters and writes every sample.
#include "PlainProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn::test
{
// A parameter as a loaded plug-in's instance shows it: a normalised value
// with a number of steps (0: continuous).
class FuzzParameter final : public juce::HostedAudioProcessorParameter
{
public:
    // The initialiser moves from the argument, which hides the member of the same name; code added
    // to the body would see the emptied argument.
    FuzzParameter(juce::String identifier, int stepCount) : identifier(std::move(identifier)), stepCount(stepCount) {}

    float getValue() const override { return value; }
    // Stored as given, neither clamped to 0..1 nor snapped to a step.
    void setValue(float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 0.5f; }
    juce::String getName(int maximumLength) const override { return identifier.substring(0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    // A count of 0 falls back to JUCE's default step count, so callers don't see 0.
    int getNumSteps() const override { return stepCount > 0 ? stepCount : AudioProcessorParameter::getNumSteps(); }
    bool isDiscrete() const override { return stepCount > 0; }
    bool isBoolean() const override { return stepCount == 2; }
    float getValueForText(const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getText(float normalised, int) const override { return juce::String(normalised); }
    juce::String getParameterID() const override { return identifier; }

private:
    juce::String identifier;
    int stepCount;
    float value = 0.5f;
};

class FuzzProcessor final : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    FuzzProcessor()
        : PlainProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        // The order here fixes each parameter's index; the processor takes ownership.
        addHostedParameter(std::make_unique<FuzzParameter>("gain", 0));
        addHostedParameter(std::make_unique<FuzzParameter>("steps", 17));
        addHostedParameter(std::make_unique<FuzzParameter>("bypass", 2));
        addHostedParameter(std::make_unique<FuzzParameter>("mode", 3));
    }

    const juce::String getName() const override { return "Fuzz Processor"; }
    bool acceptsMidi() const override { return true; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    void fillInPluginDescription(juce::PluginDescription& description) const override
    {
        description.name = getName();
        description.pluginFormatName = "Fuzz";
        description.numInputChannels = description.numOutputChannels = 2;
    }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        int notes = 0;
        // A note-on adds its note number, any other event its sample position. JUCE doesn't count
        // velocity 0 as a note-on by default.
        for (const auto event : midi)
            notes += event.getMessage().isNoteOn() ? event.data[1] : event.samplePosition;
        // Stays 0 without a play head or position; a missing tempo counts as 120, so beat 4 alone
        // gives 124.
        double beat = 0.0;
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
                beat = position->getPpqPosition().orFallback(0.0) + position->getBpm().orFallback(120.0);
        float scale = 1.0f;
        // At the initial 0.5 each factor is 1, leaving the gain at unity; all four at 1.0 give
        // 1.5^4 = 5.0625.
        for (auto* parameter : getParameters())
            scale *= 0.5f + parameter->getValue();
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer(channel);
            // Works in place. The factors keep ordinary offsets inaudible: note 60 adds 0.00006.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                samples[i] = samples[i] * scale + static_cast<float>(notes) * 1e-6f + static_cast<float>(beat) * 1e-9f;
        }
    }
};
} // namespace vorn::test
