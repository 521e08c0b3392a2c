#include "hosting/SelectedPlugin.h"

#include "app/Fields.h"

#include <algorithm>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr const char* incompatibleLayout = "Plugin requires an incompatible bus layout (stereo main output only)";
}

SelectedPlugin::SelectedPlugin(const juce::var& request)
{
    const auto pathText = text(request, "pluginPath");
    // juce::File needs an absolute path; relative ones are taken from the working directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(pathText);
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
    juce::String error;
    auto instance = format.createInstanceFromDescription(description, sampleRate, 512, error);
    if (instance == nullptr)
        throw std::runtime_error(("VST3 instance creation failed: " + error).toStdString());
    return instance;
}

void configureStereo(juce::AudioProcessor& processor, bool isInstrument)
{
    auto layout = processor.getBusesLayout();
    require(!layout.outputBuses.isEmpty(), "Plugin has no audio output bus");

    for (auto& bus : layout.inputBuses)
        bus = juce::AudioChannelSet::disabled();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();

    bool accepted = false;
    if (isInstrument)
    {
        accepted = processor.setBusesLayout(layout);
        // An instrument that insists on an input gets a stereo one below.
        require(accepted || !layout.inputBuses.isEmpty(), incompatibleLayout);
    }
    if (!accepted)
    {
        if (!isInstrument)
            require(!layout.inputBuses.isEmpty(), "Effect has no audio input bus");
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
        require(processor.setBusesLayout(layout), incompatibleLayout);
    }

    const int inputs = processor.getTotalNumInputChannels();
    require(processor.getTotalNumOutputChannels() == 2
                && processor.getChannelLayoutOfBus(false, 0) == juce::AudioChannelSet::stereo()
                && (inputs == 0 || inputs == 2),
            incompatibleLayout);
}
} // namespace vorn
