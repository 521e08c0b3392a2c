/*
 * Plays raw asset files from disk through small windows of samples instead of loading them whole.
 * describe opens the file and returns an asset with its shape but no samples, attach gives each
 * clip using such an asset a view of its own, and prepareBlock fills the views ahead of each
 * block. The calls must come in that order. Windows point straight at the mix's clips, so these
 * must not move or go away while blocks are prepared.
 */
#include "engine/StreamedAssets.h"

#include "app/Fields.h"
#include "app/SampleFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn
{
namespace
{
// Frames a window reads at once: a few reads a second of audio per clip.
constexpr std::int64_t windowFrames = 65536;
} // namespace

// An open raw asset file and the asset the mix reader sees for it.
struct StreamedAssets::Source
{
    // Stays -1 when opening fails, and then the destructor closes nothing.
    int descriptor = -1;
    // attach recognises the clips of this source by this very pointer.
    std::shared_ptr<EngineAsset> described;

    ~Source()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

// One clip's view of its source.
struct StreamedAssets::Window
{
    EngineClip* clip = nullptr;
    // Stays valid while `sources` grows, since that holds each Source by unique_ptr.
    Source* source = nullptr;
    std::shared_ptr<EngineAsset> view;
};

StreamedAssets::StreamedAssets() = default;

// Defined here, where Source and Window are complete types, as destroying the members needs them.
StreamedAssets::~StreamedAssets() = default;

std::shared_ptr<EngineAsset> StreamedAssets::describe(const juce::var& description)
{
    const auto format = has(description, "format") ? readSampleFormat(field(description, "format"), "format")
                                                   : SampleFormat {};
    // Other formats are read by readAsset and get no source, so attach leaves their clips alone.
    if (!format.isRaw())
        return readAsset(description);
    const auto channels = integer(description, "channels", 1, 32);
    const auto frames = integer(description, "frames", 1, 536870912);
    // Computed in 64 bits: 32 channels of 536870912 frames would be 64 GiB. Two such channels are
    // exactly 4 GiB and still pass.
    const auto bytes = static_cast<std::uintmax_t>(channels) * static_cast<std::uintmax_t>(frames) * 4u;
    require(bytes <= 4294967296ull, "Asset exceeds 4 GiB");
    const auto file = path(text(description, "path"));
    if (std::filesystem::file_size(file) != bytes)
        throw std::runtime_error("Asset file size does not match");

    auto source = std::make_unique<Source>();
    source->descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    require(source->descriptor >= 0, "Cannot open asset");
    source->described = std::make_shared<EngineAsset>();
    source->described->channels = static_cast<std::int32_t>(channels);
    source->described->frames = frames;
    auto asset = source->described;
    sources.push_back(std::move(source));
    return asset;
}

void StreamedAssets::attach(EngineMix& mix)
{
    for (auto& track : mix.tracks)
        for (auto& clip : track.clips)
            for (const auto& source : sources)
                if (clip.asset == source->described)
                {
                    // One view per clip, even for a shared file, so clips playing different places
                    // do not replace each other's samples.
                    auto view = std::make_shared<EngineAsset>();
                    view->channels = source->described->channels;
                    view->frames = source->described->frames;
                    clip.asset = view;
                    windows.push_back({ &clip, source.get(), std::move(view) });
                    break;
                }
}

void StreamedAssets::prepareBlock(std::int64_t position, int frames)
{
    for (auto& window : windows)
    {
        const auto& clip = *window.clip;
        auto& view = *window.view;
        // The part of the block in which the clip sounds. A block at 768 of 512 frames and a clip
        // starting at 1000 give 1000 to 1280, so with offset 0 the frames needed are 0 to 280.
        const auto from = std::max(position, clip.start);
        const auto to = std::min(position + frames, clip.start + clip.length);
        if (to <= from)
        {
            // Played: its memory goes back.
            if (position >= clip.start + clip.length && !view.samples.empty())
            {
                // Swapping with an empty vector gives the memory back, where clear would keep the
                // capacity.
                LargeVector<float>().swap(view.samples);
                view.heldFrom = 0;
                view.heldFrames = 0;
            }
            continue;
        }
        // The frames the block reads, the next one of the last included.
        const auto first = clip.offset + (from - clip.start);
        const auto last = std::min(clip.offset + (to - clip.start), view.frames - 1);
        // `last` is inclusive. With 0 to 65535 held, a 512-frame block from 65024 also needs frame
        // 65536 and so reads a new window starting at 65024.
        if (view.heldFrames > 0 && first >= view.heldFrom && last < view.heldFrom + view.heldFrames)
            continue;
        // At least a full window, more if the block needs it, but not past the end of the file:
        // from frame 65000 of 100000, 35000 are held.
        const auto held = std::min(std::max(windowFrames, last - first + 1), view.frames - first);
        view.samples.resize(static_cast<std::size_t>(held * view.channels));
        for (int c = 0; c < view.channels; ++c)
        {
            // Channels are planar in both places but spaced differently, by `held` in memory and
            // by the full length in the file. In that example channel 1 goes to sample 35000 and
            // is read from byte 660000.
            auto* into = reinterpret_cast<char*>(view.samples.data() + c * held);
            auto left = static_cast<std::size_t>(held) * sizeof(float);
            auto at = static_cast<off_t>((c * view.frames + first) * static_cast<std::int64_t>(sizeof(float)));
            while (left > 0)
            {
                const auto got = ::pread(window.source->descriptor, into, left, at);
                if (got < 0 && errno == EINTR)
                    continue;
                // A file cut short under the render ends it with an error.
                require(got > 0, "Asset read failed");
                // pread may return fewer bytes than asked, so the loop goes on from where it
                // stopped.
                into += got;
                at += got;
                left -= static_cast<std::size_t>(got);
            }
        }
        // Nonfinite values play as silence, as in an asset read whole.
        for (auto& value : view.samples)
            if (!std::isfinite(value))
                value = 0.0f;
        view.heldFrom = first;
        view.heldFrames = held;
    }
}
} // namespace vorn
