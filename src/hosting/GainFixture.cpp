/*
 * A small test processor that scales stereo input, or for an instrument a constant level taken
 * from note velocity, by gain times MIDI volume and delays it by latencyFrames. processBlock first
 * checks the host's transport, then applies MIDI events frame by frame while writing through a
 * ring per channel. The ring, volume and velocity carry over between blocks until prepareToPlay
 * resets them. The saved state holds the gain alone.
 */
#include "hosting/GainFixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr char stateTag[4] = {'V', 'G', 'F', '1'};
} // namespace

GainFixture::BusesProperties GainFixture::buses(bool isInstrument)
{
    auto properties = BusesProperties();
    if (!isInstrument)
        properties = properties.withInput("Input", juce::AudioChannelSet::stereo(), true);
    return properties.withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

GainFixture::GainFixture(bool isInstrument) : AudioProcessor(buses(isInstrument)), instrument(isInstrument)
{
    // addParameter takes ownership; the members only keep pointers for reading.
    addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "Gain",
                                                      juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f));
    addParameter(crash = new juce::AudioParameterFloat(juce::ParameterID{"crash", 1}, "Crash test",
                                                       juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f));
    // Reports the length of the delay ring, so that the host can compensate for exactly that
    // delay.
    setLatencySamples(latencyFrames);
}

juce::AudioProcessorEditor* GainFixture::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

bool GainFixture::isBusesLayoutSupported(const BusesLayout& layout) const
{
    if (layout.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto input = layout.getMainInputChannelSet();
    return instrument ? input.size() == 0 : input == juce::AudioChannelSet::stereo();
}

void GainFixture::prepareToPlay(double, int)
{
    for (auto& line : delay)
        line.fill(0.0f);
    writeIndex = 0;
    volume = 1.0f;
    velocity = 0.0f;
}

void GainFixture::checkTransport() const
{
    auto* head = getPlayHead();
    if (head == nullptr)
        throw std::runtime_error("Fixture missing playhead");
    const auto position = head->getPosition();
    // The playing flag is demanded only offline; in real time a stopped transport passes.
    const bool complete = position.hasValue() && position->getTimeInSamples().hasValue()
                       && position->getTimeInSeconds().hasValue() && position->getBpm().hasValue()
                       && position->getTimeSignature().hasValue() && position->getPpqPosition().hasValue()
                       && (!isNonRealtime() || position->getIsPlaying());
    if (!complete)
        throw std::runtime_error("Fixture missing transport information");
}

void GainFixture::apply(const juce::MidiMessage& message)
{
    // Controller 7 maps 0 .. 127 to 0 .. 1, so 127 gives full volume. A note-off silences the
    // level whichever note it names, as one velocity serves all notes.
    if (message.isControllerOfType(7))
        volume = static_cast<float>(message.getControllerValue()) / 127.0f;
    else if (message.isNoteOn())
        velocity = message.getFloatVelocity();
    else if (message.isNoteOff())
        velocity = 0.0f;
}

void GainFixture::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // _Exit ends the whole process at once with code 3, running no destructors; an offline render
    // never gets here.
    if (crash->get() > 0.5f && !isNonRealtime())
        std::_Exit(3);
    checkTransport();

    auto event = midi.cbegin();
    for (int j = 0; j < buffer.getNumSamples(); ++j)
    {
        // Events due at or before frame j are applied first, so one at position 10 already shapes
        // frame 10.
        for (; event != midi.cend() && (*event).samplePosition <= j; ++event)
            apply((*event).getMessage());

        const float scale = gain->get() * volume;
        for (int c = 0; c < 2; ++c)
        {
            const float x = instrument ? velocity : buffer.getSample(c, j);
            // The slot is read before it is overwritten, which makes the delay exactly
            // latencyFrames. Scaling happens on the way in, so a gain change is heard that much
            // later.
            auto& slot = delay[static_cast<size_t>(c)][static_cast<size_t>(writeIndex)];
            buffer.setSample(c, j, slot);
            slot = x * scale;
        }
        writeIndex = (writeIndex + 1) % latencyFrames;
    }
}

void GainFixture::getStateInformation(juce::MemoryBlock& destination)
{
    const float value = gain->get();
    char blob[8];
    std::memcpy(blob, stateTag, 4);
    std::memcpy(blob + 4, &value, 4); // little-endian on the x86-64 target
    destination.replaceAll(blob, sizeof blob);
}

void GainFixture::setStateInformation(const void* data, int size)
{
    // Data of another size or tag leaves the gain as it is.
    if (size != 8 || std::memcmp(data, stateTag, 4) != 0)
        return;
    float value;
    std::memcpy(&value, static_cast<const char*>(data) + 4, 4);
    // setValueNotifyingHost expects a normalised value; the stored gain fits unconverted because
    // its range is 0 .. 1.
    if (std::isfinite(value) && value >= 0.0f && value <= 1.0f)
        gain->setValueNotifyingHost(value);
}
} // namespace vorn
