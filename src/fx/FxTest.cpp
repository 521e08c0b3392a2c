#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/Actions.h"
#include "app/Fields.h"
#include "app/FiniteSamples.h"
#include "app/OutputFile.h"
#include "fx/FxTestRequest.h"

namespace vorn {
namespace {

// A planar stereo file of exactly `frames` frames (all left samples, then
// all right samples), read a stretch of one channel at a time: the audio
// passes through buffers that stay in the processor's cache instead of whole
// file images, so its length is limited by "frames" alone. Its messages
// name the file by `what` ("Input", "Key") and `member`.
class PlanarFile
{
public:
    PlanarFile(const std::filesystem::path& file, std::int64_t frames, const std::string& what, const std::string& member)
        : frames(frames), what(what), member(member)
    {
        // A missing file fails here with the file system's own message, which names it.
        const auto size = std::filesystem::file_size(file);
        descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) throw std::runtime_error("Cannot open " + member);
        if (size != static_cast<std::uintmax_t>(frames) * 2 * sizeof(float))
        {
            ::close(descriptor);
            throw std::runtime_error(what + " size mismatch");
        }
    }
    PlanarFile(const PlanarFile&) = delete;
    PlanarFile& operator=(const PlanarFile&) = delete;
    ~PlanarFile() { ::close(descriptor); }

    // n samples of channel 0 (left) or 1 (right) from frame `pos` on.
    void read(int channel, std::int64_t pos, int n, float* to) const
    {
        auto* bytes = reinterpret_cast<char*>(to);
        std::size_t left = static_cast<std::size_t>(n) * sizeof(float);
        auto offset = static_cast<off_t>((channel * frames + pos) * std::int64_t(sizeof(float)));
        while (left > 0)
        {
            const auto got = ::pread(descriptor, bytes, left, offset);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::runtime_error("Cannot read " + member);
            bytes += got;
            left -= static_cast<std::size_t>(got);
            offset += got;
        }
        // A nonfinite input sample would otherwise be reported as the effect's fault.
        if (!allFinite(to, std::size_t(n))) throw std::runtime_error(what + " contains a nonfinite sample");
    }

private:
    std::int64_t frames;
    std::string what;
    std::string member;
    int descriptor = -1;
};

// Frames read, processed and written at a time: whole blocks, about 128 KiB
// per channel.
std::int64_t stretchFrames(std::int64_t block, std::int64_t frames)
{
    return std::min(frames, block * std::max<std::int64_t>(1, 32768 / block));
}

} // namespace

juce::var fxtest(const juce::var& request)
{
    const FxTestRequest job(request);
    const std::int64_t frames = job.frames;
    const std::int64_t block = job.block;
    const std::unique_ptr<fx::Effect> effect = job.createEffect();

    // Both files are checked before the output is opened; their samples are
    // read stretch by stretch while the output is written, into a new file
    // that replaces the output only at the end, so input and output may be
    // one file.
    const PlanarFile input(job.inputPath, frames, "Input", "inputPath");
    std::unique_ptr<PlanarFile> key;
    if (has(request, "keyPath"))
        key = std::make_unique<PlanarFile>(path(text(request, "keyPath")), frames, "Key", "keyPath");

    // Opened before the work, so a path that is no regular file is refused
    // before any processing; the previous output stays until the end.
    auto output = outputFileOf(path(text(request, "outputPath")));
    output.reserve(std::uint64_t(frames) * 2 * sizeof(float));

    const std::int64_t stretch = stretchFrames(block, frames);
    std::vector<float> buffers(static_cast<std::size_t>(stretch) * (key ? 4 : 2));
    float* const channels[4] = { buffers.data(), buffers.data() + stretch, key ? buffers.data() + 2 * stretch : nullptr,
                                 key ? buffers.data() + 3 * stretch : nullptr };
    for (std::int64_t start = 0; start < frames; start += stretch)
    {
        const int length = static_cast<int>(std::min(stretch, frames - start));
        for (int c = 0; c < 2; ++c) input.read(c, start, length, channels[c]);
        if (key)
            for (int c = 0; c < 2; ++c) key->read(c, start, length, channels[2 + c]);
        for (int pos = 0; pos < length; pos += static_cast<int>(block))
        {
            const int n = static_cast<int>(std::min<std::int64_t>(block, length - pos));
            float* left = channels[0] + pos;
            float* right = channels[1] + pos;
            effect->process(left, right, n, key ? channels[2] + pos : nullptr, key ? channels[3] + pos : nullptr);
            require(allFinite(left, std::size_t(n)) && allFinite(right, std::size_t(n)), "Effect produced a nonfinite sample");
        }
        for (int c = 0; c < 2; ++c)
            output.writeAt(channels[c], std::size_t(length) * sizeof(float), std::uint64_t(c * frames + start) * sizeof(float));
    }
    output.commit("Output write failed");
    return object({ { "ok", true }, { "frames", static_cast<juce::int64>(frames) } });
}

} // namespace vorn
