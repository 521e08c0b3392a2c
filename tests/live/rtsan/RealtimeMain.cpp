// Plays the preview's device callback under the real-time sanitizer: an
// effect chain resampled from 44.1 to 48 kHz with MIDI at the loop's wrap,
// pause, resume, restart, mono, stereo and four-channel devices, an
// instrument chain on a one-frame loop, and a device block longer than the
// announced one (the one sanctioned growth). Any allocation, blocking lock or
// system call on that path aborts the program. With "--violate" it allocates
// inside a real-time function instead, to show that the sanitizer is active.
#include "PlainProcessor.h"
#include "RealtimeViolation.h"
#include "live/LivePreview.h"

#include <cstdio>
#include <vector>

namespace
{
// A chain member that does what a light plug-in does: reads its MIDI and
// scales the audio in place, without allocating.
class PassThrough final : public vorn::test::PlainProcessor<juce::AudioProcessor>
{
public:
    PassThrough()
        : PlainProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }
    const juce::String getName() const override { return "PassThrough"; }
    bool acceptsMidi() const override { return true; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (const auto metadata : midi)
            events += metadata.numBytes > 0 ? 1 : 0;
        buffer.applyGain(0.5f);
    }

    long events = 0;
};

vorn::RenderRequest request(const char* json)
{
    return vorn::RenderRequest(juce::JSON::parse(juce::String(json)), false);
}

void play(vorn::LivePreview& preview, int blocks, int frames, int channels)
{
    static std::vector<float> storage(4 * 4096);
    float* outputs[4] = {storage.data(), storage.data() + 4096, storage.data() + 8192, storage.data() + 12288};
    for (int b = 0; b < blocks; ++b)
        preview.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, channels, frames, {});
}

} // namespace

int main(int argc, char** argv)
{
    if (vorn::test::violatedOnRequest(argc, argv))
        return 0;

    const auto effectTimeline = request(R"({"inputPath": "x", "frames": 4410, "sampleRate": 44100, "tempo": 120,
        "timeSig": {"num": 4, "den": 4}, "midi": [{"sample": 0, "status": 144, "data1": 60, "data2": 100},
        {"sample": 2000, "status": 192, "data1": 3, "data2": 0}, {"sample": 4409, "status": 128, "data1": 60, "data2": 0}]})");
    PassThrough first, second, third;
    std::vector<float> input(2 * 4410);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i % 100) / 100.0f;
    vorn::LivePreview effects({&first, &second, &third}, input, false, effectTimeline, 100);
    for (auto* processor : {&first, &second, &third})
        processor->setPlayHead(&effects.playHead);
    effects.start(48000.0, 512);

    play(effects, 40, 512, 2);
    effects.togglePlaying();
    play(effects, 3, 512, 2);
    effects.requestRestart();
    play(effects, 2, 512, 1);
    effects.togglePlaying();
    play(effects, 20, 512, 4);
    effects.requestRestart();
    play(effects, 10, 256, 2);
    // The device announced 512 frames but asks for 3000: the work buffer grows once.
    play(effects, 5, 3000, 2);

    const auto instrumentTimeline = request(R"({"inputPath": "x", "frames": 1, "sampleRate": 48000, "tempo": 90,
        "timeSig": {"num": 7, "den": 8}, "midi": [{"sample": 0, "status": 144, "data1": 64, "data2": 90}]})");
    PassThrough instrument;
    vorn::LivePreview notes({&instrument}, std::vector<float>(2, 0.0f), true, instrumentTimeline, 0);
    instrument.setPlayHead(&notes.playHead);
    notes.start(48000.0, 128);
    play(notes, 20, 128, 2);

    effects.audioDeviceStopped();
    notes.audioDeviceStopped();
    std::printf("played; events seen by the first member %ld, by the second %ld, by the instrument %ld\n",
                first.events, second.events, instrument.events);
    return first.events > 0 && second.events == 0 && instrument.events > 0 ? 0 : 3;
}
