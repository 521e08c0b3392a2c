// Test instrument: makes the MIDI and transport it receives visible in its
// output. Left channel: last note-on velocity / 127 times the last
// controller-7 value / 127 (1 until one arrives) times "level", sample-exact.
// Right channel: the play head of each block in its first frames (see README).
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// MIDI events update three held values through apply(); the left channel is computed from velocity
// and volume at every sample, while pressure leaves only through writeTransport(), once per block.
// The held values carry over from block to block until prepareToPlay() resets them.
class TestInstrument final : public juce::AudioProcessor
{
public:
    TestInstrument()
        : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        // addParameter() hands ownership to the processor, so the raw pointer in level stays valid
        // for its lifetime and must not be deleted here.
        addParameter(level = new juce::AudioParameterFloat({"level", 1}, "Level", juce::NormalisableRange<float>(0.0f, 1.0f), 1.0f));
    }

    const juce::String getName() const override { return "Vorn Test Instrument"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor(*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        return layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
            && layout.getMainInputChannelSet().isDisabled();
    }

    // Volume restarts at 1, not 0, so that a note sounds before any controller 7 arrives.
    void prepareToPlay(double, int) override
    {
        velocity = 0.0f;
        volume = 1.0f;
        pressure = 0.0f;
    }

    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const int n = buffer.getNumSamples();
        // Clearing comes first because writeTransport() fills at most nine frames of the right
        // channel; the rest must read as zero.
        buffer.clear();
        auto event = midi.cbegin();
        for (int i = 0; i < n; ++i)
        {
            // Events due at frame i are applied before its sample is written, so a note-on at
            // position 10 already sounds in sample 10. This relies on MidiBuffer iterating in time
            // order; at equal positions the later event wins.
            for (; event != midi.cend() && (*event).samplePosition <= i; ++event)
                apply((*event).getMessage());
            buffer.setSample(0, i, velocity * volume * level->get());
        }
        // Events positioned at n or beyond still take effect, from the next block's first sample.
        // A block of zero frames applies all its events here.
        for (; event != midi.cend(); ++event)
            apply((*event).getMessage());

        if (buffer.getNumChannels() > 1)
            writeTransport(buffer, n);
    }

private:
    // Channel and note number are ignored, so any note-off silences the output. JUCE treats a
    // note-on with velocity 0 as a note-off. Velocity 64 with volume and level at 1 gives 64 /
    // 127, about 0.504.
    void apply(const juce::MidiMessage& message)
    {
        if (message.isNoteOn())
            velocity = static_cast<float>(message.getVelocity()) / 127.0f;
        else if (message.isNoteOff())
            velocity = 0.0f;
        else if (message.isControllerOfType(7))
            volume = static_cast<float>(message.getControllerValue()) / 127.0f;
        else if (message.isChannelPressure())
            pressure = static_cast<float>(message.getChannelPressureValue()) / 127.0f;
    }

    void writeTransport(juce::AudioBuffer<float>& buffer, int n)
    {
        // -1 marks a value the host did not supply; pressure, in frame 8, is written even without
        // a play head.
        float values[9] = {-1, -1, -1, -1, -1, -1, -1, -1, pressure};
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
            {
                values[0] = static_cast<float>(position->getTimeInSamples().orFallback(-1));
                values[1] = static_cast<float>(position->getPpqPosition().orFallback(-1.0));
                values[2] = static_cast<float>(position->getBpm().orFallback(-1.0));
                const auto signature = position->getTimeSignature();
                values[3] = signature ? static_cast<float>(signature->numerator) : -1.0f;
                values[4] = signature ? static_cast<float>(signature->denominator) : -1.0f;
                // Three outcomes: 1 playing, 0 stopped, -1 no position at all.
                values[5] = position->getIsPlaying() ? 1.0f : 0.0f;
                values[6] = static_cast<float>(position->getPpqPositionOfLastBarStart().orFallback(-1.0));
                values[7] = static_cast<float>(position->getTimeInSeconds().orFallback(-1.0));
            }
        // A shorter block cuts the list: with n = 4 only values 0 to 3 appear.
        for (int i = 0; i < juce::jmin(n, 9); ++i)
            buffer.setSample(1, i, values[i]);
    }

    juce::AudioParameterFloat* level;
    float velocity = 0.0f;
    float volume = 1.0f;
    float pressure = 0.0f;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestInstrument();
}
