#include "fx/FxTest.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <memory>
#include <vector>

#include "app/Fields.h"
#include "app/FiniteSamples.h"
#include "app/JobProgress.h"
#include "app/OutputFile.h"
#include "app/SampleFile.h"
#include "app/SmallFile.h"
#include "fx/FxTestRequest.h"

namespace vorn {
namespace {

// Stereo input read a stretch at a time, frames in order.
class StereoInput
{
public:
    virtual ~StereoInput() = default;
    // n frames from frame `pos` on, into the two channel arrays.
    virtual void read(std::int64_t pos, int n, float* left, float* right) = 0;
};

// A planar stereo file of exactly `frames` frames (all left samples, then
// all right samples), read a stretch of one channel at a time: the audio
// passes through buffers that stay in the processor's cache instead of whole
// file images, so its length is limited by "frames" alone. Its messages
// name the file by `what` ("Input", "Key") and `member`.
class PlanarFile final : public StereoInput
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

    void read(std::int64_t pos, int n, float* left, float* right) override
    {
        readChannel(0, pos, n, left);
        readChannel(1, pos, n, right);
    }

private:
    // n samples of channel 0 (left) or 1 (right) from frame `pos` on.
    void readChannel(int channel, std::int64_t pos, int n, float* to) const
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

    std::int64_t frames;
    std::string what;
    std::string member;
    int descriptor = -1;
};

// A stereo WAV, AIFF or FLAC file of exactly `frames` frames at the request's
// rate, read in order.
class SoundInput final : public StereoInput
{
public:
    SoundInput(const std::filesystem::path& file, const SampleFormat& format, const char* name, std::int64_t frames,
               double rate)
        : file(file, format, name), failure(std::string(name) + " read failed")
    {
        this->file.requireRate(rate);
        this->file.requireChannels(2);
        if (this->file.frames() != frames)
            throw std::runtime_error(std::string(name) + " has " + std::to_string(this->file.frames()) + " frames, not "
                                     + std::to_string(frames));
    }

    void read(std::int64_t, int n, float* left, float* right) override
    {
        interleaved.resize(2 * static_cast<std::size_t>(n));
        file.read(interleaved.data(), n, failure.c_str());
        require(allFinite(interleaved.data(), interleaved.size()), "Input contains a nonfinite sample");
        for (int k = 0; k < n; ++k)
        {
            left[k] = interleaved[2 * static_cast<std::size_t>(k)];
            right[k] = interleaved[2 * static_cast<std::size_t>(k) + 1];
        }
    }

private:
    SoundFileReader file;
    std::string failure;
    std::vector<float> interleaved;
};

std::unique_ptr<StereoInput> openInput(const std::filesystem::path& file, const SampleFormat& format,
                                       const char* name, std::int64_t frames, double rate)
{
    if (format.isRaw())
        return std::make_unique<PlanarFile>(file, frames, std::string(name) == "keyPath" ? "Key" : "Input", name);
    return std::make_unique<SoundInput>(file, format, name, frames, rate);
}

// Frames read, processed and written at a time: whole blocks, about 128 KiB
// per channel.
std::int64_t stretchFrames(std::int64_t block, std::int64_t frames)
{
    return std::min(frames, block * std::max<std::int64_t>(1, 32768 / block));
}

} // namespace

juce::var fxtest(const juce::var& request)
{
    JobProgress progress(request);
    const FxTestRequest job(request);
    const std::int64_t frames = job.frames;
    const std::int64_t block = job.block;
    const std::unique_ptr<fx::Effect> effect = job.createEffect();

    // Both files are checked before the output is opened; their samples are
    // read stretch by stretch while the output is written, into a new file
    // that replaces the output only at the end, so input and output may be
    // one file.
    const auto roles = { "input", "key", "output" };
    const auto input = openInput(job.inputPath, requestFormat(request, "input", roles), "inputPath", frames, job.sampleRate);
    std::unique_ptr<StereoInput> key;
    if (has(request, "keyPath"))
        key = openInput(path(text(request, "keyPath")), requestFormat(request, "key", roles), "keyPath", frames,
                        job.sampleRate);
    const auto outputFormat = requestFormat(request, "output", roles);

    // Opened before the work, so a path that is no regular file is refused
    // before any processing; the previous output stays until the end.
    auto output = outputFileOf(path(text(request, "outputPath")));
    std::unique_ptr<SoundFileWriter> sound;
    std::vector<float> interleaved;
    if (outputFormat.isRaw())
        output.reserve(std::uint64_t(frames) * 2 * sizeof(float));
    else
        sound = std::make_unique<SoundFileWriter>(output, outputFormat, 2, job.sampleRate);

    const std::int64_t stretch = stretchFrames(block, frames);
    std::vector<float> buffers(static_cast<std::size_t>(stretch) * (key ? 4 : 2));
    float* const channels[4] = { buffers.data(), buffers.data() + stretch, key ? buffers.data() + 2 * stretch : nullptr,
                                 key ? buffers.data() + 3 * stretch : nullptr };
    progress.start(frames);
    for (std::int64_t start = 0; start < frames; start += stretch)
    {
        progress.advance(start);
        const int length = static_cast<int>(std::min(stretch, frames - start));
        input->read(start, length, channels[0], channels[1]);
        if (key) key->read(start, length, channels[2], channels[3]);
        for (int pos = 0; pos < length; pos += static_cast<int>(block))
        {
            const int n = static_cast<int>(std::min<std::int64_t>(block, length - pos));
            float* left = channels[0] + pos;
            float* right = channels[1] + pos;
            effect->process(left, right, n, key ? channels[2] + pos : nullptr, key ? channels[3] + pos : nullptr);
            require(allFinite(left, std::size_t(n)) && allFinite(right, std::size_t(n)), "Effect produced a nonfinite sample");
        }
        if (sound)
        {
            interleaved.resize(2 * std::size_t(length));
            for (int k = 0; k < length; ++k)
            {
                interleaved[2 * std::size_t(k)] = channels[0][k];
                interleaved[2 * std::size_t(k) + 1] = channels[1][k];
            }
            sound->write(interleaved.data(), length);
        }
        else
            for (int c = 0; c < 2; ++c)
                output.writeAt(channels[c], std::size_t(length) * sizeof(float), std::uint64_t(c * frames + start) * sizeof(float));
    }
    if (sound) sound->close("Output write failed");
    progress.checkCancelled();
    output.commit("Output write failed");
    progress.finish();
    return object({ { "ok", true }, { "frames", static_cast<juce::int64>(frames) } });
}

} // namespace vorn
