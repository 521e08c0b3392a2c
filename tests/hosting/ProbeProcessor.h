#pragma once
// An in-process processor that records what the host gives it in each block
// (frames, MIDI bytes and offsets, play head, parameter value) and can be set
// up with a latency, a bus layout and faults.
#include "PlainProcessor.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vorn::test
{
struct ProbeMidi
{
    int offset;
    std::vector<juce::uint8> bytes;
};

struct ProbeBlock
{
    int frames = 0;
    std::vector<ProbeMidi> midi;
    juce::AudioPlayHead::PositionInfo position;
    bool hadPosition = false;
    float parameter = 0.0f;
    bool nonRealtime = false;
};

class ProbeProcessor final : public PlainProcessor<juce::AudioProcessor>
{
public:
    using Buses = juce::AudioProcessor::BusesProperties;

    explicit ProbeProcessor(Buses buses = Buses()
                                                        .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                                        .withOutput("Output", juce::AudioChannelSet::stereo(), true))
        : PlainProcessor(buses)
    {
        addParameter(parameter = new juce::AudioParameterFloat({"p", 1}, "P", 0.0f, 1.0f, 0.25f));
    }

    // Layout acceptance; by default any layout is accepted.
    std::function<bool(const BusesLayout&)> accepts = [](const BusesLayout&) { return true; };
    int latency = 0;
    // Called after each block with the block index; may change the buffer or the latency.
    std::function<void(int, juce::AudioBuffer<float>&)> afterBlock;
    std::vector<ProbeBlock> blocks;
    std::string stateToSave;
    std::vector<std::string> statesReceived;
    int prepareCalls = 0;
    int releaseCalls = 0;

    const juce::String getName() const override { return "Probe"; }
    bool acceptsMidi() const override { return true; }
    void getStateInformation(juce::MemoryBlock& destination) override
    {
        destination.replaceAll(stateToSave.data(), stateToSave.size());
    }
    void setStateInformation(const void* data, int size) override
    {
        statesReceived.emplace_back(static_cast<const char*>(data), static_cast<size_t>(size));
    }
    bool isBusesLayoutSupported(const BusesLayout& layout) const override { return accepts(layout); }

    void prepareToPlay(double, int) override
    {
        ++prepareCalls;
        setLatencySamples(latency);
    }
    void releaseResources() override { ++releaseCalls; }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ProbeBlock block;
        block.frames = buffer.getNumSamples();
        for (const auto metadata : midi)
            block.midi.push_back({metadata.samplePosition,
                                  std::vector<juce::uint8>(metadata.data, metadata.data + metadata.numBytes)});
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
            {
                block.position = *position;
                block.hadPosition = true;
            }
        block.parameter = parameter->get();
        block.nonRealtime = isNonRealtime();
        blocks.push_back(block);
        if (afterBlock)
            afterBlock(static_cast<int>(blocks.size()) - 1, buffer);
    }

    juce::AudioParameterFloat* parameter;
};
} // namespace vorn::test
