#include "hosting/Render.h"

#include "app/Fields.h"
#include "app/FiniteSamples.h"
#include "app/JobProgress.h"
#include "app/LargeBuffer.h"
#include "app/OutputFile.h"
#include "app/SampleFile.h"
#include "hosting/AutomateParameter.h"
#include "hosting/MidiAppend.h"
#include "hosting/PlayHead.h"
#include "hosting/PluginLatency.h"
#include "hosting/RawFile.h"
#include "hosting/SelectedPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn
{
namespace
{
constexpr std::size_t frameBytes = 2 * sizeof(float);

// On every exit: removes the play head and, once the processor has been
// prepared, releases its resources.
class PreparedScope
{
public:
    explicit PreparedScope(juce::AudioProcessor& p) : processor(p) {}
    PreparedScope(const PreparedScope&) = delete;
    PreparedScope& operator=(const PreparedScope&) = delete;
    ~PreparedScope()
    {
        if (prepared)
            processor.releaseResources();
        processor.setPlayHead(nullptr);
    }
    void markPrepared() { prepared = true; }

private:
    juce::AudioProcessor& processor;
    bool prepared = false;
};

float magnitudeValue(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Samples cross the files in chunks of up to this many frames, 64 blocks
// (256 KiB): one system call per chunk instead of one per block. Short
// renders get chunks no longer than they need, left uninitialised until
// filled.
constexpr int fileChunkFrames = 64 * renderBlockFrames;

// The messages of one input file: the plug-in's input or its key.
struct InputRole
{
    const char* member;   // "inputPath"
    const char* cannotOpen;
    const char* tooShort;
    const char* readFailed;
    const char* nonfinite;
};

constexpr InputRole mainInput{"inputPath", "Cannot open inputPath", "Input is shorter than frames * 8 bytes",
                              "Input read failed/truncated during render", "Input contains a nonfinite sample"};
constexpr InputRole keyInput{"keyPath", "Cannot open keyPath", "Key is shorter than frames * 8 bytes",
                             "Key read failed/truncated during render", "Key contains a nonfinite sample"};

// An input file: raw interleaved floats or an audio file, frames in order.
class RenderInput
{
public:
    RenderInput(const std::filesystem::path& file, const SampleFormat& format, const InputRole& role) : role(role)
    {
        if (format.isRaw())
        {
            raw.emplace(RawFile::openForReading(file));
            require(raw->isOpen(), role.cannotOpen);
        }
        else
            sound.emplace(file, format, role.member);
    }

    // Throws unless the file holds `frames` stereo frames at `rate` at least.
    void requireCovers(std::int64_t frames, double rate) const
    {
        if (raw)
        {
            require(raw->size() >= frames * static_cast<std::int64_t>(frameBytes), role.tooShort);
            return;
        }
        sound->requireRate(rate);
        sound->requireChannels(2);
        if (sound->frames() < frames)
            throw std::runtime_error(std::string(role.member) + " has " + std::to_string(sound->frames())
                                     + " frames, fewer than " + std::to_string(frames));
    }

    void read(float* interleaved, int frames)
    {
        if (raw)
            require(raw->readExactly(interleaved, static_cast<std::size_t>(frames) * frameBytes), role.readFailed);
        else
            sound->read(interleaved, frames, role.readFailed);
    }

    const InputRole& role;

private:
    std::optional<RawFile> raw;
    std::optional<SoundFileReader> sound;
};

// The input, read a chunk at a time and checked for nonfinite samples as
// each chunk arrives.
class InputChunks
{
public:
    InputChunks(RenderInput& file, std::int64_t frames)
        : file(file), unread(frames), chunkFrames(static_cast<int>(std::min<std::int64_t>(fileChunkFrames, frames))),
          staging(2 * static_cast<std::size_t>(chunkFrames))
    {
    }

    // The next `frames` interleaved frames (at most a chunk); the request's
    // frames in total at most.
    const float* next(int frames)
    {
        if (filled - position < frames)
        {
            const int kept = filled - position;
            std::memmove(staging.data(), staging.data() + 2 * position, static_cast<std::size_t>(kept) * frameBytes);
            const int wanted = static_cast<int>(std::min<std::int64_t>(chunkFrames - kept, unread));
            float* arrived = staging.data() + 2 * kept;
            file.read(arrived, wanted);
            require(allFinite(arrived, static_cast<std::size_t>(2 * wanted)), file.role.nonfinite);
            unread -= wanted;
            filled = kept + wanted;
            position = 0;
        }
        const float* start = staging.data() + 2 * position;
        position += frames;
        return start;
    }

private:
    RenderInput& file;
    std::int64_t unread;
    int chunkFrames;
    LargeVector<float> staging;
    int filled = 0;
    int position = 0;
};

// The output file's next bytes, collected a chunk at a time.
class OutputChunks
{
public:
    // `frames`: the frames the render writes in all.
    OutputChunks(OutputFile& file, SoundFileWriter* sound, std::int64_t frames)
        : file(file), sound(sound), chunkFrames(static_cast<int>(std::clamp<std::int64_t>(frames, renderBlockFrames, fileChunkFrames))),
          staging(2 * static_cast<std::size_t>(chunkFrames))
    {
    }

    // Room for `frames` interleaved frames (at most a block), written out
    // by a later flush.
    float* room(int frames)
    {
        if (filled + frames > chunkFrames)
            flush();
        float* start = staging.data() + 2 * filled;
        filled += frames;
        return start;
    }

    void flush()
    {
        if (filled > 0)
            require(sound != nullptr ? sound->write(staging.data(), filled)
                                     : file.write(staging.data(), static_cast<std::size_t>(filled) * frameBytes),
                    "Output write failed");
        filled = 0;
    }

private:
    OutputFile& file;
    SoundFileWriter* sound; // an audio file's writer over `file`, or null
    int chunkFrames;
    LargeVector<float> staging;
    int filled = 0;
};

// Copies `count` interleaved input frames into the start of the buffer.
void deinterleave(const float* frames, juce::AudioBuffer<float>& buffer, int count)
{
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    for (int k = 0; k < count; ++k)
    {
        left[k] = frames[2 * k];
        right[k] = frames[2 * k + 1];
    }
}

// Checks every frame of the block and stages the frames from `first` on,
// interleaved; returns the number of frames staged and raises `peak`.
int stageOutput(const juce::AudioBuffer<float>& buffer, int first, OutputChunks& output, float& peak)
{
    const float* left = buffer.getReadPointer(0);
    const float* right = buffer.getReadPointer(1);
    const int n = buffer.getNumSamples();
    const auto frames = static_cast<std::size_t>(n);
    // One pass gives both the finiteness test and, without latency to skip, the peak.
    std::uint32_t largest = std::max(largestMagnitudeBits(left, frames), largestMagnitudeBits(right, frames));
    require(largest < infinityBits, "Plugin produced a nonfinite sample");
    if (first >= n)
        return 0;
    if (first > 0)
    {
        const auto kept = static_cast<std::size_t>(n - first);
        largest = std::max(largestMagnitudeBits(left + first, kept), largestMagnitudeBits(right + first, kept));
    }

    float* out = output.room(n - first);
    for (int k = first; k < n; ++k)
    {
        out[2 * (k - first)] = left[k];
        out[2 * (k - first) + 1] = right[k];
    }
    peak = std::max(peak, magnitudeValue(largest));
    return n - first;
}

void applyAutomation(juce::AudioProcessor& processor, const std::vector<AutomationLane>& lanes, std::int64_t p)
{
    const auto& parameters = processor.getParameters();
    for (const auto& lane : lanes)
    {
        if (lane.index < 0 || lane.index >= parameters.size())
            continue;
        const auto j = std::min<std::int64_t>(p / automationGrid, static_cast<std::int64_t>(lane.values.size()) - 1);
        const float target = lane.values[static_cast<size_t>(j)];
        automateParameter(*parameters[lane.index], target);
    }
}
} // namespace

namespace
{
// Passes over the timeline a render may take: the first, and one more for
// each change of latency. Plug-ins that know their latency only once they
// process report it after their first block; one whose latency still moves
// after this many passes has no stable latency to compensate.
constexpr int latencyPasses = 4;

void requireLatencyInRange(int latency, double sampleRate)
{
    require(latency >= 0 && latency <= 10.0 * sampleRate, "Plugin latency exceeds 10 seconds");
}

// What one pass over the timeline needs besides the request.
struct RenderPass
{
    juce::AudioProcessor& processor;
    MainBuses buses;
    bool readsInput; // effects; instruments never read the input file
    bool readsKey;   // a key file feeds the key input
    const RenderRequest& request;
    PlayHead& playHead;
    const LatencyReader& latencyReader;
    JobProgress* progress;
};

// One pass from frame 0, compensating `latency`, into `output`. Returns the
// latency the plug-in reported instead, after the first block that changed
// it (nothing written then counts), or nothing when the pass completed with
// the number of frames written in `written` and the peak in `peak`.
std::optional<int> renderPass(const RenderPass& pass, int latency, OutputFile& output, SoundFileWriter* sound,
                              std::int64_t& written, float& peak)
{
    const auto& request = pass.request;
    auto& processor = pass.processor;
    std::optional<RenderInput> input;
    std::optional<InputChunks> inputChunks;
    if (pass.readsInput && request.frames > 0)
    {
        input.emplace(request.inputPath, request.inputFormat, mainInput);
        inputChunks.emplace(*input, request.frames);
    }
    std::optional<RenderInput> keyFile;
    std::optional<InputChunks> keyChunks;
    if (pass.readsKey && request.frames > 0)
    {
        keyFile.emplace(request.keyPath, request.keyFormat, keyInput);
        keyChunks.emplace(*keyFile, request.frames);
    }

    const std::int64_t total = request.frames + request.tailFrames + latency;
    written = 0;
    peak = 0.0f; // the largest |sample|, exact in float
    size_t nextEvent = 0;

    juce::AudioBuffer<float> buffer(2, renderBlockFrames);
    // The key input's channels: the key file's frames, else silence.
    juce::AudioBuffer<float> key(2, pass.buses.keys > 0 ? renderBlockFrames : 0);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    OutputChunks outputChunks(output, sound, request.frames + request.tailFrames);

    for (std::int64_t p = 0; p < total; p += renderBlockFrames)
    {
        if (pass.progress != nullptr)
            pass.progress->advance(written);
        const int n = static_cast<int>(std::min<std::int64_t>(renderBlockFrames, total - p));
        buffer.setSize(2, n, false, false, true);
        int filled = 0;
        if (inputChunks)
        {
            filled = static_cast<int>(std::clamp<std::int64_t>(request.frames - p, 0, n));
            if (filled >= 1)
                deinterleave(inputChunks->next(filled), buffer, filled);
        }
        // Frames past the input (the tail, an instrument's timeline) are silent.
        if (filled < n)
            for (int channel = 0; channel < 2; ++channel)
                buffer.clear(channel, filled, n - filled);
        if (pass.buses.keys > 0)
        {
            key.setSize(2, n, false, false, true);
            const int keyed = keyChunks ? static_cast<int>(std::clamp<std::int64_t>(request.frames - p, 0, n)) : 0;
            if (keyed >= 1)
                deinterleave(keyChunks->next(keyed), key, keyed);
            for (int channel = 0; channel < 2; ++channel)
                key.clear(channel, keyed, n - keyed);
        }

        midi.clear();
        for (; nextEvent < request.midi.size() && request.midi[nextEvent].sample < p + n; ++nextEvent)
        {
            const auto& event = request.midi[nextEvent];
            const juce::uint8 bytes[3] = {static_cast<juce::uint8>(event.status), static_cast<juce::uint8>(event.data1),
                                          static_cast<juce::uint8>(event.data2)};
            appendMidi(midi, bytes, event.sentLength(), static_cast<int>(event.sample - p));
        }

        pass.playHead.setPosition(playingPosition(p, request.sampleRate, request.tempo, request.timeSig));
        if (!request.automation.empty())
            applyAutomation(processor, request.automation, p);

        processStereo(processor, pass.buses, buffer, midi, {key.getWritePointer(0), key.getWritePointer(1)});

        // Every processed sample must be finite, also those of a pass that ends here.
        const auto first = static_cast<int>(std::clamp<std::int64_t>(latency - p, 0, n));
        const int reported = pass.latencyReader.current();
        if (reported != latency)
        {
            stageOutput(buffer, n, outputChunks, peak);
            return reported;
        }
        written += stageOutput(buffer, first, outputChunks, peak);
    }
    outputChunks.flush();
    return std::nullopt;
}
} // namespace

juce::var render(juce::AudioProcessor& processor, bool isInstrument, const RenderRequest& request,
                 JobProgress* progress, int embeddedKeyChannels)
{
    if (!isInstrument)
    {
        requireRegularFile(request.inputPath, true, "inputPath must be a regular file");
        RenderInput(request.inputPath, request.inputFormat, mainInput).requireCovers(request.frames, request.sampleRate);
    }
    const bool keyed = !request.keyPath.empty();
    if (keyed)
    {
        requireRegularFile(request.keyPath, true, "keyPath must be a regular file");
        RenderInput(request.keyPath, request.keyFormat, keyInput).requireCovers(request.frames, request.sampleRate);
    }

    const auto buses = configureStereo(processor, isInstrument, {keyed, embeddedKeyChannels});
    processor.setNonRealtime(true);
    processor.setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    processor.setRateAndBufferSizeDetails(request.sampleRate, renderBlockFrames);

    PlayHead playHead;
    const auto start = playingPosition(0, request.sampleRate, request.tempo, request.timeSig);
    playHead.setPosition(start);
    PreparedScope scope(processor);
    processor.setPlayHead(&playHead);
    processor.prepareToPlay(request.sampleRate, renderBlockFrames);
    scope.markPrepared();

    const LatencyReader latencyReader(processor);
    int latency = latencyReader.current();
    requireLatencyInRange(latency, request.sampleRate);

    const RenderPass pass{processor, buses, !isInstrument, keyed, request, playHead, latencyReader, progress};
    if (progress != nullptr)
        progress->start(request.frames + request.tailFrames);

    std::int64_t written = 0;
    float peak = 0.0f;
    for (int attempt = 1;; ++attempt)
    {
        // The previous output stays until the render has succeeded; a pass
        // that ends early leaves no bytes behind.
        OutputFile output(request.outputPath, "outputPath must be a regular file", "Cannot open outputPath");
        std::optional<SoundFileWriter> sound;
        if (!request.outputFormat.isRaw())
            sound.emplace(output, request.outputFormat, 2, request.sampleRate);
        const auto changed = renderPass(pass, latency, output, sound ? &*sound : nullptr, written, peak);
        if (!changed)
        {
            // A failing close or rename is reported as the length check is.
            require(written == request.frames + request.tailFrames, "Output close/length failure");
            if (sound)
                sound->close("Output close/length failure");
            if (progress != nullptr)
                progress->checkCancelled();
            output.commit("Output close/length failure");
            if (progress != nullptr)
                progress->finish();
            break;
        }
        require(attempt < latencyPasses, "Plugin changed latency during render; re-render with stable settings");
        // Again from the start, compensating the latency the plug-in reports
        // now; re-preparing resets it as for a fresh render.
        latency = *changed;
        requireLatencyInRange(latency, request.sampleRate);
        processor.releaseResources();
        playHead.setPosition(start);
        processor.prepareToPlay(request.sampleRate, renderBlockFrames);
    }

    return object({{"ok", true},
                   {"peak", static_cast<double>(peak)},
                   {"frames", static_cast<juce::int64>(written)},
                   {"sampleRate", request.sampleRate}});
}
} // namespace vorn
