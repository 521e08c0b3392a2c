#include "hosting/SelectedPlugin.h"

#include "app/Fields.h"
#include "hosting/EditControllerCheck.h"

#include <optional>
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vorn
{
namespace
{
constexpr const char* incompatibleLayout = "Plugin requires an incompatible bus layout (stereo main output only)";
}

juce::File pluginFileOf(const juce::var& request)
{
    const auto file = path(text(request, "pluginPath"));
    const auto name = juce::String::fromUTF8(file.string().c_str());
    // juce::File needs an absolute path: `path` gives one once the process
    // remembered its working folder.
    return file.is_absolute() ? juce::File(name) : juce::File::getCurrentWorkingDirectory().getChildFile(name);
}

SelectedPlugin::SelectedPlugin(const juce::var& request)
{
    const auto file = pluginFileOf(request);
    require(file.exists() && file.hasFileExtension("vst3"), "pluginPath must select an existing .vst3 file or bundle");
    module = std::filesystem::weakly_canonical(path(file.getFullPathName()));

    format.findAllTypesForFile(types, file.getFullPathName());
    require(!types.isEmpty(), "No VST3 processor descriptions found in selected plugin");
}

const juce::PluginDescription* SelectedPlugin::choose(const juce::var& request) const
{
    if (!has(request, "identifier"))
        return types.getFirst();

    const auto identifier = text(request, "identifier");
    for (const auto* description : types)
        if (description->createIdentifierString() == identifier)
            return description;
    throw std::runtime_error("identifier does not match a description in selected .vst3");
}

bool SelectedPlugin::contains(const std::filesystem::path& file) const
{
    namespace fs = std::filesystem;
    const auto target = fs::weakly_canonical(file);
    if (std::mismatch(module.begin(), module.end(), target.begin(), target.end()).first == module.end())
        return true;

    std::error_code error;
    if (!fs::is_directory(module, error))
        return fs::equivalent(module, target, error);
    for (fs::recursive_directory_iterator entry(module, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file(error) && fs::equivalent(entry->path(), target, error))
            return true;
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> SelectedPlugin::create(const juce::PluginDescription& description,
                                                                 double sampleRate)
{
    requireEditController(description);
    juce::String error;
    auto instance = format.createInstanceFromDescription(description, sampleRate, 512, error);
    if (instance == nullptr)
        throw std::runtime_error(("VST3 instance creation failed: " + error).toStdString());
    return instance;
}

namespace
{
// One main-bus layout to offer: input and output channel sets.
struct MainLayout
{
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
};

// Offers `main` with every other bus disabled; on acceptance checks what the
// processor reports and returns its main-bus channel counts.
std::optional<MainBuses> offer(juce::AudioProcessor& processor, juce::AudioProcessor::BusesLayout layout,
                               const MainLayout& main)
{
    if (!layout.inputBuses.isEmpty())
        layout.inputBuses.getReference(0) = main.input;
    layout.outputBuses.getReference(0) = main.output;
    if (!processor.setBusesLayout(layout))
        return std::nullopt;

    // As for stereo, a processor may report no input channels at all.
    const int inputs = processor.getTotalNumInputChannels();
    const int outputs = main.output.size();
    const int offeredInputs = main.input == juce::AudioChannelSet::mono() ? 1 : 2;
    require(processor.getTotalNumOutputChannels() == outputs && processor.getChannelLayoutOfBus(false, 0) == main.output
                && (inputs == 0 || inputs == offeredInputs),
            incompatibleLayout);
    return MainBuses{inputs, outputs};
}
} // namespace

MainBuses configureStereo(juce::AudioProcessor& processor, bool isInstrument)
{
    auto layout = processor.getBusesLayout();
    require(!layout.outputBuses.isEmpty(), "Plugin has no audio output bus");

    for (auto& bus : layout.inputBuses)
        bus = juce::AudioChannelSet::disabled();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::disabled();

    const auto none = juce::AudioChannelSet::disabled();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const bool hasInput = !layout.inputBuses.isEmpty();

    // Stereo first, as every host path expects; mono main buses only for a
    // plug-in that refuses stereo.
    std::vector<MainLayout> candidates;
    if (isInstrument)
        candidates.push_back({none, stereo});
    else
        require(hasInput, "Effect has no audio input bus");
    if (hasInput)
        candidates.push_back({stereo, stereo});
    if (isInstrument)
        candidates.push_back({none, mono});
    if (hasInput)
        for (const auto& main : {MainLayout{mono, stereo}, MainLayout{stereo, mono}, MainLayout{mono, mono}})
            candidates.push_back(main);

    for (const auto& main : candidates)
        if (const auto accepted = offer(processor, layout, main))
            return *accepted;
    throw std::runtime_error(incompatibleLayout);
}
} // namespace vorn
