#pragma once
// Assets of an offline render read from their files as the render reaches
// them, so a long render starts at once and holds only what its clips play
// next. Each clip gets a window of its own on its asset's file (clips of one
// asset may play far apart at once), filled before each block with the
// frames the block reads and dropped once the clip has played. Raw files
// only; an asset in a WAV, AIFF or FLAC file is read whole.
//
// Main (rendering) thread only; the blocks' worker threads only read the
// windows, between two calls of prepareBlock.
#include "engine/Asset.h"
#include "engine/Mix.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vorn
{
class StreamedAssets
{
public:
    StreamedAssets();
    ~StreamedAssets();
    StreamedAssets(const StreamedAssets&) = delete;
    StreamedAssets& operator=(const StreamedAssets&) = delete;

    // An asset description {"channels", "frames", "path", "format"} checked
    // as readAsset checks it; a raw file is opened, not read. The asset the
    // mix reader resolves clips to.
    std::shared_ptr<EngineAsset> describe(const juce::var& description);
    // Gives every clip of a raw asset its own window on the file.
    void attach(EngineMix& mix);
    // Before a block of `frames` frames from transport position `position`
    // at rate 1: every clip's window holds what the block reads. Throws
    // "Asset read failed" when a file no longer holds its frames.
    void prepareBlock(std::int64_t position, int frames);

private:
    struct Source;
    struct Window;
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<Window> windows;
};
} // namespace vorn
