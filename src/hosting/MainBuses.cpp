#include "hosting/MainBuses.h"

#include "hosting/AudioThreadCalls.h"
#include "realtime/PluginCalls.h"

#include <algorithm>

namespace vorn
{
namespace
{
void mixDownToLeft(float* left, float* right, int n) VORN_NONBLOCKING
{
    for (int k = 0; k < n; ++k)
        left[k] = 0.5f * (left[k] + right[k]);
}

// The processor's channels laid out over the stereo block and the key: main
// inputs first, the key at its offset, outputs from channel 0; outputs that
// land on a key channel are copied back afterwards.
void processWithKey(juce::AudioProcessor& processor, MainBuses buses, juce::AudioBuffer<float>& stereo,
                    juce::MidiBuffer& midi, KeyChannels key) VORN_NONBLOCKING
{
    const int n = stereo.getNumSamples();
    float* const main[] = {stereo.getWritePointer(0), stereo.getWritePointer(1)};
    if (buses.keys == 1)
        mixDownToLeft(key.left, key.right, n);

    float* channels[4] = {main[0], main[1], nullptr, nullptr};
    const int count = std::max(buses.keyOffset + buses.keys, buses.outputs);
    channels[buses.keyOffset] = key.left;
    if (buses.keys == 2)
        channels[buses.keyOffset + 1] = key.right;
    rt::processChannels(processor, channels, count, n, midi);

    for (int c = 0; c < buses.outputs; ++c)
        if (channels[c] != main[c])
            std::copy(channels[c], channels[c] + n, main[c]);
}
} // namespace

void processStereo(juce::AudioProcessor& processor, MainBuses buses, juce::AudioBuffer<float>& stereo,
                   juce::MidiBuffer& midi, KeyChannels key) VORN_NONBLOCKING
{
    if (buses.keys == 0 && buses.inputs != 1 && buses.outputs != 1)
    {
        callPlugin([&] { processor.processBlock(stereo, midi); });
        return;
    }

    const int n = stereo.getNumSamples();
    float* left = stereo.getWritePointer(0);
    float* right = stereo.getWritePointer(1);
    if (buses.inputs == 1)
    {
        mixDownToLeft(left, right, n);
        // A processor's output channels beyond its inputs start silent.
        std::fill(right, right + n, 0.0f);
    }

    if (buses.keys > 0)
        processWithKey(processor, buses, stereo, midi, key);
    else if (std::max(buses.inputs, buses.outputs) == 1)
    {
        // A one-channel view of the left channel; it refers to the samples
        // without copying or allocating.
        float* const channels[] = {left};
        rt::processChannels(processor, channels, 1, n, midi);
    }
    else
    {
        callPlugin([&] { processor.processBlock(stereo, midi); });
    }

    if (buses.outputs == 1)
        std::copy(left, left + n, right);
}
} // namespace vorn
