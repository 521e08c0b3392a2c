#include "hosting/Render.h"

#include "app/Fields.h"
#include "hosting/PlayHead.h"
#include "hosting/PluginLatency.h"
#include "hosting/RawFile.h"
#include "hosting/SelectedPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vorn
{
namespace
{
constexpr std::size_t frameBytes = 2 * sizeof(float);

// Undoes the preparation on every exit once the processor has been prepared.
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

// Reads the block's input frames into the buffer; the rest stays silent.
void readInput(RawFile& input, std::vector<float>& staging, juce::AudioBuffer<float>& buffer, int frames)
{
    require(input.readExactly(staging.data(), static_cast<std::size_t>(frames) * frameBytes),
            "Input read failed/truncated during render");
    for (int k = 0; k < frames; ++k)
    {
        const float left = staging[static_cast<size_t>(2 * k)];
        const float right = staging[static_cast<size_t>(2 * k + 1)];
        require(std::isfinite(left) && std::isfinite(right), "Input contains a nonfinite sample");
        buffer.setSample(0, k, left);
        buffer.setSample(1, k, right);
    }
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
        auto* parameter = parameters[lane.index];
        if (std::abs(parameter->getValue() - target) > 0.000001f)
            parameter->setValue(target);
    }
}
} // namespace

juce::var render(juce::AudioProcessor& processor, bool isInstrument, const RenderRequest& request)
{
    std::optional<RawFile> input;
    if (!isInstrument)
    {
        input.emplace(RawFile::openForReading(request.inputPath));
        require(input->isOpen(), "Cannot open inputPath");
        require(input->size() >= request.frames * static_cast<std::int64_t>(frameBytes),
                "Input is shorter than frames * 8 bytes");
    }

    configureStereo(processor, isInstrument);
    processor.setNonRealtime(true);
    processor.setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    processor.setRateAndBufferSizeDetails(request.sampleRate, renderBlockFrames);

    PlayHead playHead;
    playHead.setPosition(playingPosition(0, request.sampleRate, request.tempo, request.timeSig));
    PreparedScope scope(processor);
    processor.setPlayHead(&playHead);
    processor.prepareToPlay(request.sampleRate, renderBlockFrames);
    scope.markPrepared();

    const int latency = currentLatency(processor);
    require(latency >= 0 && latency <= 10.0 * request.sampleRate, "Plugin latency exceeds 10 seconds");

    auto output = RawFile::createForWriting(request.outputPath);
    require(output.isOpen(), "Cannot open outputPath");

    const std::int64_t total = request.frames + request.tailFrames + latency;
    std::int64_t written = 0;
    double peak = 0.0;
    size_t nextEvent = 0;

    juce::AudioBuffer<float> buffer(2, renderBlockFrames);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::vector<float> inputStaging(2 * renderBlockFrames);
    std::vector<float> outputStaging(2 * renderBlockFrames);

    for (std::int64_t p = 0; p < total; p += renderBlockFrames)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(renderBlockFrames, total - p));
        buffer.setSize(2, n, false, false, true);
        buffer.clear();

        if (input)
        {
            const auto r = static_cast<int>(std::clamp<std::int64_t>(request.frames - p, 0, n));
            if (r >= 1)
                readInput(*input, inputStaging, buffer, r);
        }

        midi.clear();
        for (; nextEvent < request.midi.size() && request.midi[nextEvent].sample < p + n; ++nextEvent)
        {
            const auto& event = request.midi[nextEvent];
            const juce::uint8 bytes[3] = {static_cast<juce::uint8>(event.status), static_cast<juce::uint8>(event.data1),
                                          static_cast<juce::uint8>(event.data2)};
            midi.addEvent(bytes, event.sentLength(), static_cast<int>(event.sample - p));
        }

        playHead.setPosition(playingPosition(p, request.sampleRate, request.tempo, request.timeSig));
        if (!request.automation.empty())
            applyAutomation(processor, request.automation, p);

        processor.processBlock(buffer, midi);

        require(currentLatency(processor) == latency,
                "Plugin changed latency during render; re-render with stable settings");

        size_t staged = 0;
        const float* left = buffer.getReadPointer(0);
        const float* right = buffer.getReadPointer(1);
        for (int k = 0; k < n; ++k)
        {
            require(std::isfinite(left[k]) && std::isfinite(right[k]), "Plugin produced a nonfinite sample");
            if (p + k < latency)
                continue;
            outputStaging[staged++] = left[k];
            outputStaging[staged++] = right[k];
            ++written;
            peak = std::max({peak, std::abs(static_cast<double>(left[k])), std::abs(static_cast<double>(right[k]))});
        }
        if (staged > 0)
            require(output.writeAll(outputStaging.data(), staged * sizeof(float)), "Output write failed");
    }

    // Writes go straight to the descriptor, so there is no buffer to flush;
    // a failing close is reported with the length check.
    const bool closed = output.close();
    require(closed && written == request.frames + request.tailFrames, "Output close/length failure");

    return object({{"ok", true},
                   {"peak", peak},
                   {"frames", static_cast<juce::int64>(written)},
                   {"sampleRate", request.sampleRate}});
}
} // namespace vorn
