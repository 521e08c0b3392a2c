#include "hosting/MainBuses.h"

#include "hosting/AudioThreadCalls.h"
#include "realtime/PluginCalls.h"

#include <algorithm>

namespace vorn
{
void processStereo(juce::AudioProcessor& processor, MainBuses buses, juce::AudioBuffer<float>& stereo,
                   juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    if (buses.inputs != 1 && buses.outputs != 1)
    {
        callPlugin([&] { processor.processBlock(stereo, midi); });
        return;
    }

    const int n = stereo.getNumSamples();
    float* left = stereo.getWritePointer(0);
    float* right = stereo.getWritePointer(1);
    if (buses.inputs == 1)
    {
        for (int k = 0; k < n; ++k)
            left[k] = 0.5f * (left[k] + right[k]);
        // A processor's output channels beyond its inputs start silent.
        std::fill(right, right + n, 0.0f);
    }

    if (std::max(buses.inputs, buses.outputs) == 1)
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
