#pragma once
// The audio-thread half of the live preview: loops a request's timeline on
// the audio device, resampling the input to the device's rate by linear
// interpolation, scheduling the MIDI events at the device frames where they
// fall, reporting a looping transport, and running the plug-in chain.
#include "realtime/Nonblocking.h"
#include "hosting/PlayHead.h"
#include "hosting/RenderRequest.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace vorn
{
class LivePreview final : public juce::AudioIODeviceCallback
{
public:
    // `chain` in processing order (not owned); `input` holds frames x 2
    // interleaved samples (zeros for an instrument chain); `request` must
    // outlive the preview.
    LivePreview(std::vector<juce::AudioProcessor*> chain, std::vector<float> input, bool instrumentChain,
                const RenderRequest& request, std::int64_t startFrame);

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int inputCount, float* const* outputs,
                                          int outputCount, int frames,
                                          const juce::AudioIODeviceCallbackContext& context) VORN_NONBLOCKING override;
    void audioDeviceStopped() override;

    // Prepares the chain for `rate` and blocks of `block` frames; what the
    // device start does, also for running the preview without a device.
    void start(double rate, int block);
    // One device block; the device callback's work.
    void process(float* const* outputs, int outputCount, int frames) VORN_NONBLOCKING;

    // From the user interface: pause/play (returns the new state) and restart.
    bool togglePlaying();
    void requestRestart();

    std::atomic<bool> playing{true};
    std::atomic<bool> restartRequested{false};
    std::atomic<double> deviceRate{0.0};
    PlayHead playHead;

    // The read position in source frames; for tests and the status.
    double currentPosition() const { return position; }

private:
    void allNotesOff(int offset) VORN_NONBLOCKING;
    void seek(double target) VORN_NONBLOCKING;
    void fillFrames(int frames) VORN_NONBLOCKING;
    void runChain() VORN_NONBLOCKING;
    void writeOutputs(float* const* outputs, int outputCount, int frames) VORN_NONBLOCKING;
    void reserveMidi(int block);

    std::vector<juce::AudioProcessor*> processors;
    bool instrument;
    const RenderRequest* request;
    std::vector<float> input;
    double restartPosition;
    double position;
    double step = 1.0;
    std::size_t nextEvent = 0;
    bool wasPlaying = true;
    juce::AudioBuffer<float> buffer;
    int capacity = 0; // frames the work buffer holds without reallocating
    juce::MidiBuffer firstMidi;
    juce::MidiBuffer otherMidi;
};
} // namespace vorn
