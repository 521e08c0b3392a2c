#pragma once
// An in-process chain member that remembers everything the preview hands it:
// the audio it receives, the MIDI events with their device frames, the play
// head of each block and how it was prepared. It then multiplies the audio by
// `gain`, so a following member can tell that it received this one's output.
#include "PlainProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace vorn::test
{
struct RecordedEvent
{
    std::int64_t frame; // device frame since the first block
    std::vector<juce::uint8> bytes;
};

class Recorder final : public PlainProcessor<juce::AudioProcessor>
{
public:
    explicit Recorder(float outputGain = 1.0f)
        : PlainProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
          gain(outputGain)
    {
    }

    const juce::String getName() const override { return "Recorder"; }
    bool acceptsMidi() const override { return true; }
    void prepareToPlay(double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
    }
    void releaseResources() override { ++released; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (const auto metadata : midi)
            events.push_back({frames + metadata.samplePosition,
                              std::vector<juce::uint8>(metadata.data, metadata.data + metadata.numBytes)});
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            left.push_back(buffer.getSample(0, i));
            right.push_back(buffer.getSample(1, i));
        }
        if (auto* head = getPlayHead())
            positions.push_back(*head->getPosition());
        buffer.applyGain(gain);
        frames += buffer.getNumSamples();
    }

    float gain;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int released = 0;
    std::int64_t frames = 0;
    std::vector<float> left, right;
    std::vector<RecordedEvent> events;
    std::vector<juce::AudioPlayHead::PositionInfo> positions;
};
} // namespace vorn::test
