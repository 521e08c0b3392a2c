#pragma once
// Recorded audio that clips play, held in memory for the life of its users.
#include "app/LargeBuffer.h"
#include "realtime/Nonblocking.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vorn
{
struct EngineAsset
{
    std::int32_t channels = 0;
    std::int64_t frames = 0;
    // Channel-planar: channel c, frame i at c * stride() + i - heldFrom.
    LargeVector<float> samples;
    // What `samples` holds: every frame (heldFrames 0), or, for an asset an
    // offline render streams from its file, `heldFrames` frames a channel
    // from frame `heldFrom`, which hold every frame the next block reads.
    std::int64_t heldFrom = 0;
    std::int64_t heldFrames = 0;

    std::int64_t stride() const VORN_NONBLOCKING { return heldFrames > 0 ? heldFrames : frames; }
    // Channel `channel` from frame `frame` on.
    const float* channelFrom(int channel, std::int64_t frame) const VORN_NONBLOCKING
    {
        return samples.data() + channel * stride() + frame - heldFrom;
    }
    float sample(int channel, std::int64_t frame) const VORN_NONBLOCKING
    {
        return *channelFrom(channel, frame);
    }
};

using AssetMap = std::map<std::int32_t, std::shared_ptr<const EngineAsset>>;

// Reads the raw channel-planar float file of a description
// {"channels", "frames", "path"}; non-finite samples become 0.
std::shared_ptr<EngineAsset> readAsset(const juce::var& description);

// Reads every description's asset on up to `threads` threads at once (the
// copies from the file system's cache then use every core), then hands them
// to `take` in order on this thread. A description whose read failed throws
// its error at its turn, so what fails and when is as in reading one after
// the other.
void readAssets(const juce::Array<juce::var>& descriptions, int threads,
                const std::function<void(const juce::var& description, std::shared_ptr<EngineAsset> asset)>& take);
} // namespace vorn
