#pragma once
// The plug-in the sandbox fuzz targets host in place of a loaded one: a
// parameter of each kind the framework has, and a block procedure that
// reads every MIDI event and the transport and writes every sample.
#include "PlainProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn::test
{
class FuzzProcessor final : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    FuzzProcessor()
        : PlainProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter(gain = new juce::AudioParameterFloat({ "gain", 1 }, "Gain", 0.0f, 2.0f, 1.0f));
        addParameter(steps = new juce::AudioParameterInt({ "steps", 1 }, "Steps", -8, 8, 0));
        addParameter(bypass = new juce::AudioParameterBool({ "bypass", 1 }, "Bypass", false));
        addParameter(mode = new juce::AudioParameterChoice({ "mode", 1 }, "Mode", { "a", "b", "c" }, 0));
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
        for (const auto event : midi)
            notes += event.getMessage().isNoteOn() ? event.data[1] : event.samplePosition;
        double beat = 0.0;
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
                beat = position->getPpqPosition().orFallback(0.0) + position->getBpm().orFallback(120.0);
        const float scale = bypass->get() ? 1.0f : gain->get() * static_cast<float>(steps->get() + mode->getIndex() + 1);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer(channel);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                samples[i] = samples[i] * scale + static_cast<float>(notes) * 1e-6f + static_cast<float>(beat) * 1e-9f;
        }
    }

private:
    juce::AudioParameterFloat* gain;
    juce::AudioParameterInt* steps;
    juce::AudioParameterBool* bypass;
    juce::AudioParameterChoice* mode;
};
} // namespace vorn::test
