// Test side-chain effect: each output sample is the main input's sample times
// the key's sample at the same frame, so a host's key feed shows exactly.
// Stereo main input and output and one auxiliary input "Sidechain", stereo
// or mono (a mono key multiplies both channels). A disabled key counts as
// silence. With VORN_TEST_SIDECHAIN_MONO set in its process the key bus is
// mono by default and refuses stereo, as most real side-chain inputs are.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
bool monoKeyOnly()
{
    return std::getenv("VORN_TEST_SIDECHAIN_MONO") != nullptr;
}

class TestSidechain final : public juce::AudioProcessor
{
public:
    TestSidechain()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                             .withInput("Sidechain",
                                        monoKeyOnly() ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(),
                                        true)),
          monoOnly(monoKeyOnly())
    {
    }

    const juce::String getName() const override { return "Vorn Test Sidechain"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        const auto stereo = juce::AudioChannelSet::stereo();
        if (layout.getMainInputChannelSet() != stereo || layout.getMainOutputChannelSet() != stereo)
            return false;
        const auto key = layout.getChannelSet(true, 1);
        if (key.isDisabled() || key == juce::AudioChannelSet::mono())
            return true;
        return !monoOnly && key == stereo;
    }

    void prepareToPlay(double, int) override {}
    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        auto main = getBusBuffer(buffer, true, 0);
        const auto key = getBusBuffer(buffer, true, 1);
        const int n = buffer.getNumSamples();
        for (int c = 0; c < 2; ++c)
        {
            float* samples = main.getWritePointer(c);
            if (key.getNumChannels() == 0)
                juce::FloatVectorOperations::clear(samples, n);
            else
                juce::FloatVectorOperations::multiply(samples, key.getReadPointer(juce::jmin(c, key.getNumChannels() - 1)),
                                                      n);
        }
    }

    void getStateInformation(juce::MemoryBlock& destination) override { destination.setSize(0); }
    void setStateInformation(const void*, int) override {}

private:
    const bool monoOnly;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestSidechain();
}
