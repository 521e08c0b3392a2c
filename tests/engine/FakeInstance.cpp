/*
 * Implements a plug-in that runs inside the test process: a stereo delay line followed by a gain,
 * which also records what each block brought. fakeSlot wraps an instance in a slot for the engine,
 * and fakeOf leads from that slot back to the instance, so a test can set a fault or read the
 * records.
 */
#include "FakeInstance.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vorn::test
{
// `right` is copied from `left`, which relies on `left` being declared first in the class.
FakeInstance::FakeInstance(int latency, bool instrument)
    : PlainProcessor(BusesProperties()
                                    .withInput("In", juce::AudioChannelSet::stereo(), true)
                                    .withOutput("Out", juce::AudioChannelSet::stereo(), true)),
      isInstrument(instrument), left(static_cast<std::size_t>(latency), 0.0f), right(left)
{
    setLatencySamples(latency);
    auto parameter = std::make_unique<LevelParameter>();
    // The pointer is taken before the move hands the parameter to the processor, so it is valid
    // only as long as the instance.
    level = parameter.get();
    addHostedParameter(std::move(parameter));
}

void FakeInstance::fillInPluginDescription(juce::PluginDescription& description) const
{
    description.name = "Fake";
    description.isInstrument = isInstrument;
}

void FakeInstance::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The records are made before the throw, so a failing block is counted too.
    ++blocks;
    largestBlock = std::max(largestBlock, buffer.getNumSamples());
    lastMidi.clear();
    for (const auto metadata : midi)
        lastMidi.emplace_back(metadata.data, metadata.data + metadata.numBytes);
    if (throws)
        throw std::runtime_error("plug-in fault");
    if (const int stall = std::exchange(stallMilliseconds, 0); stall > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    const float gain = level->get();
    for (int k = 0; k < buffer.getNumSamples(); ++k)
    {
        float l = buffer.getSample(0, k);
        float r = buffer.getSample(1, k);
        // The swap takes out the sample stored `latency` frames ago: with latency 2, inputs 1, 2,
        // 3 come out as 0, 0, 1. With latency 0 the lines are empty, and the modulo below would
        // divide by zero.
        if (!left.empty())
        {
            std::swap(l, left[pos]);
            std::swap(r, right[pos]);
            pos = (pos + 1) % left.size();
        }
        buffer.setSample(0, k, l * gain);
        buffer.setSample(1, k, r * gain);
    }
}

std::shared_ptr<InProcessSlot> fakeSlot(int latency, bool instrument)
{
    auto slot = std::make_shared<InProcessSlot>();
    slot->instance = std::make_unique<FakeInstance>(latency, instrument);
    slot->isInstrument = instrument;
    return slot;
}

FakeInstance& fakeOf(EngineSlot& slot)
{
    // Both casts are unchecked, so the slot must come from fakeSlot.
    return static_cast<FakeInstance&>(*static_cast<InProcessSlot&>(slot).instance);
}
} // namespace vorn::test
