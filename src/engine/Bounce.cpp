/*
 * Renders a stretch of the mix offline and writes it as a stereo file. readBounceRequest turns the
 * request into a range, a format and a stall limit, and bounceFrames fixes the number of frames
 * before any tail. renderBounce then calls Engine::renderBlock in a loop, drops the latency at the
 * front, checks the samples and hands them to BounceWriter, which gathers chunks and places the
 * channels as the format needs. Without a "to" the loop goes on past the mix's end until the
 * output is quiet. The writer's finish must come last, since part of a chunk may still be waiting.
 */
#include "engine/Bounce.h"

#include "app/Fields.h"
#include "app/FiniteSamples.h"
#include "app/OutputFile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <vector>

namespace vorn
{
namespace
{
constexpr std::int64_t maxPosition = 1099511627776;
// The tail after the mix's end lasts until the output has stayed below
// -100 dBFS for half a second, and at most 30 seconds.
constexpr float silenceLevel = 1e-5f;
constexpr double quietSeconds = 0.5;
constexpr double longestTailSeconds = 30.0;
// Frames gathered before they are written: a few writes a second of audio.
constexpr int chunkFrames = 32768;

// The output in the request's format, written a chunk at a time. A raw file
// is channel-planar: with a known length the right channel goes to its place
// at once; without one it waits in a scratch file beside the output and is
// appended when the length is known.
class BounceWriter
{
public:
    BounceWriter(OutputFile& target, const BounceRequest& request, double rate, std::optional<std::int64_t> frames)
        : output(target), known(frames), left(chunkFrames), right(chunkFrames)
    {
        if (!request.format.isRaw())
        {
            sound = std::make_unique<SoundFileWriter>(output, request.format, 2, rate);
            interleaved.resize(2 * static_cast<std::size_t>(chunkFrames));
        }
        else if (known)
        {
            output.reserve(static_cast<std::uint64_t>(*known) * 2 * sizeof(float));
        }
        else
        {
            scratch = std::make_unique<OutputFile>(request.outputPath, "outputPath is not a regular file",
                                                   "Output write failed");
        }
    }

    void write(const float* l, const float* r, int n)
    {
        while (n > 0)
        {
            // With 32000 frames waiting, a block of 1024 gives 768 to complete this chunk and 256
            // to the next.
            const int take = std::min(n, chunkFrames - buffered);
            std::copy_n(l, take, left.data() + buffered);
            std::copy_n(r, take, right.data() + buffered);
            buffered += take;
            l += take;
            r += take;
            n -= take;
            if (buffered == chunkFrames)
                flush();
        }
    }

    void finish()
    {
        flush();
        if (sound != nullptr)
            sound->close("Output write failed");
        else if (scratch != nullptr)
            appendScratch();
    }

private:
    void flush()
    {
        if (buffered == 0)
            return;
        const auto bytes = static_cast<std::size_t>(buffered) * sizeof(float);
        bool ok = true;
        if (sound != nullptr)
        {
            for (int k = 0; k < buffered; ++k)
            {
                interleaved[2 * static_cast<std::size_t>(k)] = left[static_cast<std::size_t>(k)];
                interleaved[2 * static_cast<std::size_t>(k) + 1] = right[static_cast<std::size_t>(k)];
            }
            ok = sound->write(interleaved.data(), buffered);
        }
        else if (known)
        {
            // With 100000 frames known and 32768 flushed, the left chunk goes to byte 131072 and
            // the right one to 400000 + 131072 = 531072.
            const auto at = static_cast<std::uint64_t>(flushed) * sizeof(float);
            ok = output.writeAt(left.data(), bytes, at)
                 && output.writeAt(right.data(), bytes, static_cast<std::uint64_t>(*known) * sizeof(float) + at);
        }
        else
        {
            ok = output.write(left.data(), bytes) && scratch->write(right.data(), bytes);
        }
        require(ok, "Output write failed");
        flushed += buffered;
        buffered = 0;
    }

    // The right channel after the left one, copied by the kernel where it can.
    void appendScratch()
    {
        const int from = scratch->nativeDescriptor();
        const int to = output.nativeDescriptor();
        // Bytes still to copy, not the member of the same name. The starting value is also where
        // the left channel ends in the output.
        auto left = static_cast<std::int64_t>(flushed) * static_cast<std::int64_t>(sizeof(float));
        loff_t in = 0;
        loff_t out = static_cast<loff_t>(left);
        // The kernel may copy less than asked, and it moves in and out along itself. On an error
        // or a zero return, the loop further down continues from those offsets, so nothing is
        // copied twice.
        while (left > 0)
        {
            const auto copied = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(left), 0);
            if (copied <= 0)
                break;
            left -= copied;
        }
        // A file system that cannot copy between these files: through a buffer.
        std::vector<char> piece(1 << 20);
        while (left > 0)
        {
            const auto length = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(piece.size())));
            const auto got = ::pread(from, piece.data(), length, in);
            // pread may return less than asked, so the offsets move by what it gave; running out
            // of scratch data early is a failure.
            require(got > 0 && output.writeAt(piece.data(), static_cast<std::size_t>(got), static_cast<std::uint64_t>(out)),
                    "Output write failed");
            in += got;
            out += got;
            left -= got;
        }
    }

    OutputFile& output;
    // Frames a channel when the request fixes them; empty means the right channel's place is not
    // known until the end.
    std::optional<std::int64_t> known;
    std::unique_ptr<OutputFile> scratch; // never committed: removed with this writer
    std::unique_ptr<SoundFileWriter> sound;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> interleaved;
    int buffered = 0;
    std::int64_t flushed = 0;
};

bool quiet(const float* l, const float* r, int k)
{
    return std::abs(l[k]) <= silenceLevel && std::abs(r[k]) <= silenceLevel;
}
} // namespace

BounceRequest readBounceRequest(const juce::var& request)
{
    BounceRequest read;
    if (has(request, "from"))
        read.from = integer(request, "from", 0, maxPosition);
    if (has(request, "to"))
    {
        read.to = integer(request, "to", 1, maxPosition);
        require(*read.to > read.from, "to must come after from");
    }
    read.outputPath = path(text(request, "outputPath"));
    read.format = requestFormat(request, "output", { "output" });
    // Rounded up to whole milliseconds, so the limit is never shorter than asked: 0.2505 s becomes
    // 251 ms.
    if (has(request, "stallSeconds"))
        read.stallLimit = std::chrono::milliseconds(
            static_cast<std::int64_t>(std::ceil(number(request, "stallSeconds", 0.1, 3600.0) * 1000.0)));
    return read;
}

// Expects a slot already known to have failed: it just picks the wording, and does not test for
// failure itself.
juce::String slotFailedDuringBounce(const juce::String& name, const EngineSlot& slot,
                                    std::chrono::milliseconds stallLimit)
{
    if (slot.stalled())
        return "Slot \"" + name + "\" did not answer a block within the stall limit of "
               + juce::String(static_cast<double>(stallLimit.count()) / 1000.0) + " s";
    return "Slot \"" + name + "\" failed during the bounce";
}

std::int64_t bounceFrames(const BounceRequest& request, const EngineMix& mix)
{
    // A start at or past the mix's end gives 0 frames, which leaves just the tail to render.
    const auto frames = request.to ? *request.to - request.from : std::max<std::int64_t>(mix.length - request.from, 0);
    require(frames <= maxBounceFrames, "Bounce exceeds 128 million frames");
    return frames;
}

// The engine must be set to play from request.from beforehand: nothing here moves its transport,
// and the positions told to beforeBlock rest on that.
std::int64_t renderBounce(Engine& engine, const EngineMix& mix, const BounceRequest& request, OutputFile& output,
                          const std::function<void(std::int64_t done, std::int64_t total)>& step,
                          const std::function<void(std::int64_t position, int frames)>& beforeBlock)
{
    const auto total = bounceFrames(request, mix);
    BounceWriter writer(output, request, mix.sampleRate, request.to ? std::optional<std::int64_t>(total) : std::nullopt);
    const bool withTail = !request.to;
    const auto quietFrames = static_cast<std::int64_t>(quietSeconds * mix.sampleRate);
    const auto lastFrame = std::min(total + static_cast<std::int64_t>(longestTailSeconds * mix.sampleRate),
                                    maxBounceFrames);
    const int block = engine.maximumBlock();
    // The first frames of the master are the ones before "from" that the
    // compensation delays: dropped.
    std::int64_t skip = mix.latency;
    std::int64_t written = 0;
    std::int64_t rendered = 0; // the dropped frames too
    std::int64_t quietRun = 0;
    // The quiet run is tested between blocks, so the tail ends with a whole block: at 48000 Hz
    // with blocks of 512, silence from the start stops it after 47 blocks, 24064 frames.
    while (written < total || (withTail && written < lastFrame && quietRun < quietFrames))
    {
        // The total can be 0, and during the tail the first argument stays at the total.
        step(std::min(written, total), total);
        const auto wanted = written < total ? total - written : lastFrame - written;
        // No more is rendered than is still wanted after the drop, so in a raw file of known
        // length the left channel cannot run into the right one.
        const int n = static_cast<int>(std::min<std::int64_t>(block, skip + wanted));
        if (beforeBlock)
            beforeBlock(request.from + rendered, n);
        engine.renderBlock(n);
        rendered += n;
        const auto& master = engine.masterBuffer();
        // A latency of 1000 with blocks of 512 drops the first block whole and 488 frames of the
        // second, keeping 24.
        const int dropped = static_cast<int>(std::min<std::int64_t>(skip, n));
        skip -= dropped;
        const int kept = n - dropped;
        if (kept == 0)
            continue;
        const float* l = master.getReadPointer(0) + dropped;
        const float* r = master.getReadPointer(1) + dropped;
        // Checked before the write, so such a sample ends the bounce instead of reaching the file.
        // Dropped frames are not looked at.
        require(allFinite(l, static_cast<std::size_t>(kept)) && allFinite(r, static_cast<std::size_t>(kept)),
                "Mix produced a nonfinite sample");
        writer.write(l, r, kept);
        // Just the frames after the mix's end count, so silence inside the mix does not shorten
        // the tail; a single louder frame starts the run again.
        if (written + kept > total)
            for (int k = static_cast<int>(std::max<std::int64_t>(total - written, 0)); k < kept; ++k)
                quietRun = quiet(l, r, k) ? quietRun + 1 : 0;
        written += kept;
    }
    writer.finish();
    return written;
}
} // namespace vorn
