/*
 * Turns asset descriptions into sample memory laid out channel after channel. readAsset checks the
 * stated size, allocates the whole buffer and fills it in pieces, straight from a raw file or
 * through readSoundFile for the other formats; silenceNonfinite runs over each piece on both
 * paths. readAssets spreads these reads over several threads, which share an index counter and one
 * result slot per description, and delivers on the calling thread once all have finished.
 */
#include "engine/Asset.h"
#include "realtime/Threads.h"

#include "app/Fields.h"
#include "app/SampleFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn
{
namespace
{
// Every value that is not finite becomes 0; tested on the bits (exponent all
// ones) so the pass vectorises.
void silenceNonfinite(std::uint32_t* bits, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        bits[i] = (bits[i] & 0x7f800000u) == 0x7f800000u ? 0u : bits[i];
}

// An asset from a WAV, AIFF or FLAC file, which must hold the description's
// channels and frames; read a piece at a time into the planar layout.
void readSoundFile(const std::filesystem::path& file, const SampleFormat& format, EngineAsset& asset)
{
    SoundFileReader sound(file, format, "Asset file");
    // The buffer was sized from the description, so both checks must pass before the loop writes:
    // a file with other counts would not fit the layout.
    sound.requireChannels(asset.channels);
    if (sound.frames() != asset.frames)
        throw std::runtime_error("Asset file has " + std::to_string(sound.frames()) + " frames, not "
                                 + std::to_string(asset.frames));
    const auto channels = static_cast<std::size_t>(asset.channels);
    constexpr std::int64_t piece = 8192; // frames
    std::vector<float> interleaved(static_cast<std::size_t>(std::min(piece, asset.frames)) * channels);
    for (std::int64_t from = 0; from < asset.frames; from += piece)
    {
        const auto length = std::min(piece, asset.frames - from);
        sound.read(interleaved.data(), length, "Asset read failed");
        silenceNonfinite(reinterpret_cast<std::uint32_t*>(interleaved.data()), static_cast<std::size_t>(length) * channels);
        for (std::size_t c = 0; c < channels; ++c)
        {
            // Each channel owns a run of asset.frames floats. With 20000 frames, the second piece
            // of channel 1 starts at 20000 + 8192 = 28192.
            float* to = asset.samples.data() + c * static_cast<std::size_t>(asset.frames) + static_cast<std::size_t>(from);
            for (std::int64_t k = 0; k < length; ++k)
                to[k] = interleaved[static_cast<std::size_t>(k) * channels + c];
        }
    }
}
} // namespace

std::shared_ptr<EngineAsset> readAsset(const juce::var& description)
{
    const auto channels = integer(description, "channels", 1, 32);
    const auto frames = integer(description, "frames", 1, 536870912);
    // Computed in 64 bits, since the largest values allowed above give 64 GiB. Two channels of
    // 536870912 frames come to exactly 4294967296 bytes and still pass.
    const auto bytes = static_cast<std::uintmax_t>(channels) * static_cast<std::uintmax_t>(frames) * 4u;
    require(bytes <= 4294967296ull, "Asset exceeds 4 GiB");
    const auto file = path(text(description, "path"));
    const auto format = has(description, "format") ? readSampleFormat(field(description, "format"), "format")
                                                   : SampleFormat{};

    // Throws the file system's own error when the size cannot be queried.
    if (format.isRaw() && std::filesystem::file_size(file) != bytes)
        throw std::runtime_error("Asset file size does not match");

    auto asset = std::make_shared<EngineAsset>();
    asset->channels = static_cast<std::int32_t>(channels);
    asset->frames = frames;
    try
    {
        asset->samples.resize(static_cast<std::size_t>(channels * frames));
    }
    catch (const std::bad_alloc&)
    {
        throw std::runtime_error("Asset does not fit in memory: " +
                                 juce::String(static_cast<double>(bytes) / 1048576.0, 1).toStdString() + " MiB");
    }

    if (!format.isRaw())
    {
        readSoundFile(file, format, *asset);
        return asset;
    }

    std::ifstream stream(file, std::ios::binary);
    require(stream.is_open(), "Cannot open asset");
    // A piece at a time, each cleaned while it is still in the cache (128 KiB:
    // well inside a core's second-level cache).
    constexpr std::size_t piece = 32 * 1024; // samples
    auto* bits = reinterpret_cast<std::uint32_t*>(asset->samples.data());
    const auto count = asset->samples.size();
    for (std::size_t from = 0; from < count; from += piece)
    {
        const auto length = std::min(piece, count - from);
        stream.read(reinterpret_cast<char*>(bits + from), static_cast<std::streamsize>(length * 4));
        // A file that became shorter after its size was checked sets the stream's fail state here,
        // so no asset is returned with a part left unread.
        require(static_cast<bool>(stream), "Asset read failed");
        silenceNonfinite(bits + from, length);
    }
    return asset;
}

void readAssets(const juce::Array<juce::var>& descriptions, int threads,
                const std::function<void(const juce::var& description, std::shared_ptr<EngineAsset> asset)>& take)
{
    const auto count = static_cast<std::size_t>(descriptions.size());
    std::vector<std::shared_ptr<EngineAsset>> assets(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next { 0 };
    const auto readSome = [&] {
        // fetch_add gives each index to one thread, so the slots of assets and failures need no
        // lock. A thread stops at its first index past the end.
        for (auto i = next.fetch_add(1); i < count; i = next.fetch_add(1))
        {
            // An exception leaving a helper thread would end the process, so it is kept for the
            // calling thread.
            try
            {
                assets[i] = readAsset(descriptions.getReference(static_cast<int>(i)));
            }
            catch (...)
            {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread reads too: three descriptions start at most two
    // helpers.
    for (int t = 1; t < threadsForCores(threads) && static_cast<std::size_t>(t) < count; ++t)
        helpers.emplace_back([&readSome] {
            const WorkerThread setup("vorn-assets");
            readSome();
        });
    readSome();
    for (auto& helper : helpers)
        helper.join();
    // The reads are all done by now. A failure at index 2 is thrown after take has had 0 and 1,
    // and the later assets are released unused.
    for (std::size_t i = 0; i < count; ++i)
    {
        if (failures[i] != nullptr)
            std::rethrow_exception(failures[i]);
        take(descriptions.getReference(static_cast<int>(i)), std::move(assets[i]));
    }
}
} // namespace vorn
