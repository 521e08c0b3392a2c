// Test effect: a stereo gain with a switchable latency and switches for the
// faults a host must survive or report (nonfinite output, latency change,
// crash, hang, refused layouts). It also has an auxiliary output bus the host must disable.
// VORN_TEST_EFFECT_SLOW_BLOCK="<n>:<ms>" makes its n-th processed block (from 0)
// take that many milliseconds: one late answer, after which it keeps up.
#include "../support/DeliberateCrash.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// Continuous 0 to 1 (the shorter constructor would snap values to steps of 0.01).
const juce::NormalisableRange<float> unitRange(0.0f, 1.0f);

struct SlowBlock
{
    long index = -1;
    int milliseconds = 0;
};

SlowBlock slowBlockFromEnvironment()
{
    SlowBlock slow;
    if (const char* text = std::getenv("VORN_TEST_EFFECT_SLOW_BLOCK"))
        std::sscanf(text, "%ld:%d", &slow.index, &slow.milliseconds);
    return slow;
}

// The effect's own editor: a title and a knob for "Gain", at a fixed size,
// so that a host's scale factor shows in the window's size.
class TestEffectEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int width = 360;
    static constexpr int height = 180;

    TestEffectEditor(juce::AudioProcessor& processor, juce::RangedAudioParameter& gain)
        : AudioProcessorEditor(processor), attachment(gain, gainKnob)
    {
        gainKnob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        gainKnob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
        addAndMakeVisible(gainKnob);
        setSize(width, height);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff2b4a6f));
        g.setColour(juce::Colours::white);
        g.setFont(20.0f);
        g.drawText("Vorn Test Effect", getLocalBounds().removeFromTop(40), juce::Justification::centred);
        g.setFont(14.0f);
        g.drawText("Gain", getLocalBounds().removeFromBottom(24), juce::Justification::centred);
    }

    void resized() override { gainKnob.setBounds(getLocalBounds().reduced(100, 40)); }

private:
    juce::Slider gainKnob;
    juce::SliderParameterAttachment attachment;
};

class TestEffect final : public juce::AudioProcessor
{
public:
    TestEffect()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Aux", juce::AudioChannelSet::stereo(), true))
    {
        addParameter(gain = new juce::AudioParameterFloat({"gain", 1}, "Gain", unitRange, 1.0f));
        addParameter(latency = new juce::AudioParameterFloat({"latency", 1}, "Latency", unitRange, 0.0f));
        addParameter(nonfinite = new juce::AudioParameterFloat({"nonfinite", 1}, "Nonfinite", unitRange, 0.0f));
        addParameter(latencyChange = new juce::AudioParameterFloat({"latencyChange", 1}, "Latency change", unitRange, 0.0f));
        addParameter(crash = new juce::AudioParameterFloat({"crash", 1}, "Crash", unitRange, 0.0f));
        addParameter(hang = new juce::AudioParameterFloat({"hang", 1}, "Hang", unitRange, 0.0f));
        addParameter(refuseLayouts = new juce::AudioParameterFloat({"refuseLayouts", 1}, "Refuse layouts", unitRange, 0.0f));
    }

    const juce::String getName() const override { return "Vorn Test Effect"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return new TestEffectEditor(*this, *gain); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        if (refuseLayouts->get() > 0.5f)
            return false;
        const auto in = layout.getMainInputChannelSet();
        return layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
            && (in == juce::AudioChannelSet::stereo() || in.isDisabled());
    }

    void prepareToPlay(double, int largestBlock) override
    {
        preparedFrames = largestBlock;
        delayFrames = static_cast<int>(std::lround(latency->get() * 1'000'000.0));
        setLatencySamples(delayFrames);
        delayLine.assign(static_cast<size_t>(2 * (delayFrames + 1)), 0.0f);
        writeIndex = 0;
        blocksProcessed = 0;
    }

    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (crash->get() > 0.5f && crash->get() <= 0.75f)
            std::_Exit(3); // ends its process as a careless plug-in may, no signal
        if (crash->get() > 0.75f)
        {
            // Like a careless plug-in, it talks on standard output first.
            std::puts("Vorn Test Effect: crashing as asked");
            std::fflush(stdout);
            vorn::test::crashBySegfault();
        }
        // Like many plug-ins, it sized its buffers in prepareToPlay: a longer
        // block would overrun them. It says so and stays silent instead.
        if (buffer.getNumSamples() > preparedFrames)
        {
            std::fprintf(stderr, "Vorn Test Effect: a block of %d frames, prepared for %d\n", buffer.getNumSamples(),
                         preparedFrames);
            buffer.clear();
            return;
        }
        // Up to 0.75 it spins, keeping a core busy as a plug-in stuck in a loop does.
        while (hang->get() > 0.5f)
            if (hang->get() > 0.75f)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (blocksSeen++ == slowBlock.index)
            std::this_thread::sleep_for(std::chrono::milliseconds(slowBlock.milliseconds));

        const float g = gain->get();
        const int channels = juce::jmin(2, buffer.getNumChannels());
        const int n = buffer.getNumSamples();
        if (delayFrames == 0)
        {
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::multiply(buffer.getWritePointer(c), g, n);
        }
        else
        {
            const int length = delayFrames + 1;
            for (int c = 0; c < channels; ++c)
            {
                float* samples = buffer.getWritePointer(c);
                float* line = delayLine.data() + c * length;
                for (int i = 0, w = writeIndex; i < n; ++i, w = (w + 1) % length)
                {
                    line[w] = samples[i] * g;
                    samples[i] = line[(w + 1) % length];
                }
            }
            writeIndex = static_cast<int>((writeIndex + n) % length);
        }
        // Silence every other output channel (the auxiliary bus when enabled).
        for (int c = channels; c < buffer.getNumChannels(); ++c)
            buffer.clear(c, 0, buffer.getNumSamples());

        if (nonfinite->get() > 0.5f && buffer.getNumSamples() > 0)
            buffer.setSample(0, 0, std::numeric_limits<float>::quiet_NaN());

        // A latency that never settles: one frame more after every block.
        if (latencyChange->get() > 0.5f)
            setLatencySamples(delayFrames + ++blocksProcessed);
    }

    // State: "VTE1" and every parameter value as a 32-bit float.
    void getStateInformation(juce::MemoryBlock& destination) override
    {
        destination.setSize(0);
        destination.append("VTE1", 4);
        for (auto* parameter : getParameters())
        {
            const float value = parameter->getValue();
            destination.append(&value, sizeof value);
        }
    }

    void setStateInformation(const void* data, int size) override
    {
        const auto count = getParameters().size();
        if (size != 4 + 4 * count || std::memcmp(data, "VTE1", 4) != 0)
            return;
        const auto* bytes = static_cast<const char*>(data) + 4;
        for (int i = 0; i < count; ++i)
        {
            float value;
            std::memcpy(&value, bytes + 4 * i, sizeof value);
            getParameters()[i]->setValueNotifyingHost(value);
        }
    }

private:
    juce::AudioParameterFloat* gain;
    juce::AudioParameterFloat* latency;
    juce::AudioParameterFloat* nonfinite;
    juce::AudioParameterFloat* latencyChange;
    juce::AudioParameterFloat* crash;
    juce::AudioParameterFloat* hang;
    juce::AudioParameterFloat* refuseLayouts;
    std::vector<float> delayLine;
    int delayFrames = 0;
    int writeIndex = 0;
    int blocksProcessed = 0;
    int preparedFrames = 0;
    const SlowBlock slowBlock = slowBlockFromEnvironment();
    long blocksSeen = 0;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestEffect();
}
