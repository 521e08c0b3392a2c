#pragma once
// Slot commands and test signals for the sandbox tests.
#include "EngineFixture.h"
#include "hosting/PluginReference.h"
#include "SampleFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

namespace vorn::test
{
// A session's slot command for the plug-in bundle, with extra members.
inline juce::var slotCommand(const std::string& plugin, const std::string& extra = "")
{
    return json(R"({"cmd": "slot", "slot": "s", "pluginPath": )" + jsonString(plugin) + extra + "}");
}

// The plug-in reference such a slot command names.
inline PluginReference slotPlugin(const std::string& plugin, const std::string& extra = "")
{
    return readPluginReference(slotCommand(plugin, extra));
}

// Two channels of distinct, easily recognised samples.
inline juce::AudioBuffer<float> ramp(int frames, float scale = 0.001f)
{
    juce::AudioBuffer<float> buffer(2, frames);
    for (int k = 0; k < frames; ++k)
    {
        buffer.setSample(0, k, scale * static_cast<float>(k + 1));
        buffer.setSample(1, k, -scale * static_cast<float>(k + 1));
    }
    return buffer;
}

inline juce::AudioPlayHead::PositionInfo stoppedAt(std::int64_t frame)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setTimeInSamples(frame);
    return info;
}
} // namespace vorn::test
