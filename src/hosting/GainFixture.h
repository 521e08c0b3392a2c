#pragma once
// Built-in processor with exactly predictable output: a stereo gain with a
// fixed 37-frame latency, scaled by MIDI controller 7; as an instrument it
// outputs the last note-on velocity. It requires a complete transport.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

namespace vorn
{
class GainFixture final : public juce::AudioProcessor
{
public:
    static constexpr int latencyFrames = 37;

    explicit GainFixture(bool isInstrument);

    const juce::String getName() const override { return "Vorn Gain Fixture"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    // "VGF1" + the gain as a little-endian 32-bit float.
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int size) override;

private:
    static BusesProperties buses(bool isInstrument);
    void checkTransport() const;
    void apply(const juce::MidiMessage& message);

    const bool instrument;
    juce::AudioParameterFloat* gain;
    juce::AudioParameterFloat* crash;
    std::array<std::array<float, latencyFrames>, 2> delay{};
    std::int32_t writeIndex = 0;
    float volume = 1.0f;
    float velocity = 0.0f;
};
} // namespace vorn
