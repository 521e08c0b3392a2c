// The "preview" action: loops a timeline through a chain of plug-ins on the
// default audio device, shows the edited member's editor with transport
// buttons, takes parameter and close lines on standard input, and at the end
// saves the edited plug-in's state and reports its parameters.
#include "live/PreviewAction.h"

#include "app/AudioDriverModules.h"
#include "app/CommandQueue.h"
#include "app/Fields.h"
#include "app/FiniteSamples.h"
#include "app/Json.h"
#include "app/TerminationSignals.h"
#include "hosting/ParameterEdit.h"
#include "hosting/ParameterLookup.h"
#include "hosting/PluginSettings.h"
#include "hosting/RawFile.h"
#include "hosting/RenderRequest.h"
#include "live/LivePreview.h"
#include "live/PluginEditor.h"
#include "live/PreviewChain.h"
#include "live/PreviewContent.h"
#include "live/PreviewRequest.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vorn
{
namespace
{
// The loop's input: frames x 2 interleaved finite samples.
std::vector<float> readLoopInput(const RenderRequest& timeline)
{
    const auto bytes = static_cast<std::uintmax_t>(timeline.frames) * 2 * sizeof(float);
    std::error_code error;
    const auto size = std::filesystem::file_size(timeline.inputPath, error);
    require(!error && size >= bytes, "Input is shorter than frames * 8 bytes");
    auto file = RawFile::openForReading(timeline.inputPath);
    require(file.isOpen(), "Cannot open inputPath");
    std::vector<float> samples(static_cast<size_t>(2 * timeline.frames));
    require(file.readExactly(samples.data(), bytes), "Input read failed");
    require(allFinite(samples.data(), samples.size()), "Input contains a nonfinite sample");
    return samples;
}

// Handles one standard-input line; returns true for a "close" line. Lines
// that are not objects or whose members fail their readers are ignored.
bool handleLine(const std::string& line, juce::AudioProcessor& edited)
{
    const auto command = parseObjectLine(line);
    if (command.isVoid())
        return false;
    if (has(command, "close"))
        return true;
    try
    {
        const auto setting = resolveSetting(edited, readParameterSetting(command));
        editParameter(*edited.getParameters()[setting.index], setting.value);
    }
    catch (const std::exception&)
    {
    }
    return false;
}
} // namespace

// LV2 plug-ins are made for their largest block; the device's is not known
// before they load, and is at most this in practice.
constexpr int previewMaxBlock = 4096;

juce::var preview(const juce::var& request)
{
    watchTerminationSignals();
    const PreviewRequest job(request);
    const auto& timeline = job.timeline;
    const auto startFrame = job.startFrame;
    const auto editIndex = job.editIndex;

    auto chain = loadChain(chainReferences(request, job.members, editIndex), timeline.sampleRate, previewMaxBlock);
    const bool instrumentChain = chain.front().description.isInstrument;
    auto input = instrumentChain ? std::vector<float>(static_cast<size_t>(2 * timeline.frames), 0.0f)
                                 : readLoopInput(timeline);
    requireDisplay();

    std::vector<juce::AudioProcessor*> processors;
    for (auto& slot : chain)
        processors.push_back(slot.instance.get());
    LivePreview playback(processors, std::move(input), instrumentChain, timeline, startFrame);
    for (auto* processor : processors)
        processor->setPlayHead(&playback.playHead);

    juce::AudioDeviceManager devices;
    const auto openError = devices.initialise(0, 2, nullptr, true);
    if (openError.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr)
        throw std::runtime_error(("No audio output device: " + openError).toStdString());
    auto setup = devices.getAudioDeviceSetup();
    setup.sampleRate = timeline.sampleRate;
    devices.setAudioDeviceSetup(setup, true);
    auto* device = devices.getCurrentAudioDevice();
    require(device != nullptr, "Audio output device closed");
    keepAudioDriverModulesLoaded();
    const auto deviceName = device->getName();
    const double deviceRate = device->getCurrentSampleRate();

    // The reader thread is never joined, so the queue lives (reachable) until
    // the process ends.
    static auto* const commands = new CommandQueue();
    commands->startReading();
    devices.addAudioCallback(&playback);

    auto& edited = *chain[static_cast<size_t>(editIndex)].instance;
    {
        PreviewWindow window("Live: " + edited.getName());
        window.setContentOwned(new PreviewContent(playback, createPluginEditor(edited),
                                                  previewStatus(timeline.frames, timeline.sampleRate, deviceName,
                                                                deviceRate, editIndex, static_cast<int>(chain.size()))),
                               true);
        window.setResizable(false, false);
        window.centreWithSize(window.getWidth(), window.getHeight());
        window.show();

        runWindowLoop(window, [&] {
            bool close = false;
            for (const auto& line : commands->takeLines())
                close = handleLine(line, edited) || close;
            if (close)
                window.closed = true;
        });

        devices.removeAudioCallback(&playback);
        devices.closeAudioDevice();
    }
    for (auto* processor : processors)
        processor->setPlayHead(nullptr);

    const bool saving = has(request, "statePath");
    if (saving)
        saveState(edited, text(request, "statePath"));
    const bool savingPreset = has(request, "presetPath");
    if (savingPreset)
        savePreset(edited, text(request, "presetPath"));
    auto reply = object({{"ok", true},
                   {"identifier", chain[static_cast<size_t>(editIndex)].description.createIdentifierString()},
                   {"parameters", parameterList(edited)},
                   {"stateSaved", saving},
                   {"deviceName", deviceName},
                   {"deviceSampleRate", deviceRate}});
    if (savingPreset)
        reply.getDynamicObject()->setProperty("presetSaved", true);
    return reply;
}
} // namespace vorn
