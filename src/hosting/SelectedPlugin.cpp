#include "hosting/SelectedPlugin.h"

#include "app/Fields.h"
#include "hosting/EditControllerCheck.h"
#include "hosting/Lv2Bundle.h"

#include <optional>
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vorn
{
namespace
{
constexpr const char* incompatibleLayout = "Plugin requires an incompatible bus layout (stereo main output only)";
constexpr const char* noKeyInput = "Plugin has no side-chain input for a key";
}

namespace
{
// The LV2 host reads the standard folders when it starts; a bundle elsewhere
// is found by reading the folder that holds it.
void findLv2Types(juce::AudioPluginFormat& format, const juce::File& bundle,
                  juce::OwnedArray<juce::PluginDescription>& types)
{
    const auto uris = lv2PluginUris(bundle);
    require(!uris.isEmpty(), "No LV2 plug-ins found in selected bundle");
    juce::OwnedArray<juce::PluginDescription> first;
    format.findAllTypesForFile(first, uris[0]);
    if (first.isEmpty())
        format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false,
                                     false);
    for (const auto& uri : uris)
        format.findAllTypesForFile(types, uri);
    require(!types.isEmpty(), "No LV2 plug-ins found in selected bundle");
}
} // namespace

SelectedPlugin::SelectedPlugin(const PluginReference& reference) : kind(reference.format)
{
    const juce::File file(reference.path);
    module = std::filesystem::weakly_canonical(path(reference.path));
    if (kind == PluginFormat::lv2)
    {
        format = std::make_unique<juce::LV2PluginFormat>();
        findLv2Types(*format, file, types);
        return;
    }
    format = std::make_unique<juce::VST3PluginFormat>();
    format->findAllTypesForFile(types, file.getFullPathName());
    require(!types.isEmpty(), "No VST3 processor descriptions found in selected plugin");
}

SelectedPlugin::~SelectedPlugin() = default;

const juce::PluginDescription* SelectedPlugin::choose(const PluginReference& reference) const
{
    if (reference.identifier.isEmpty())
        return types.getFirst();

    for (const auto* description : types)
        if (description->createIdentifierString() == reference.identifier)
            return description;
    throw std::runtime_error(kind == PluginFormat::lv2 ? "identifier does not match a plug-in in selected .lv2 bundle"
                                                       : "identifier does not match a description in selected .vst3");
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
                                                                 double sampleRate, int maxBlock)
{
    if (kind == PluginFormat::vst3)
        requireEditController(description);
    juce::String error;
    auto instance = format->createInstanceFromDescription(description, sampleRate, maxBlock, error);
    if (instance == nullptr)
        throw std::runtime_error((juce::String(formatName(kind)) + " instance creation failed: " + error).toStdString());
    return instance;
}

int SelectedPlugin::embeddedKeyChannels(const juce::PluginDescription& description) const
{
    if (kind != PluginFormat::lv2)
        return 0;
    return lv2EmbeddedSideChainPorts(juce::File(module.string()), description.fileOrIdentifier);
}

namespace
{
// One main-bus layout to offer: input and output channel sets.
struct MainLayout
{
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
};

// The main bus's declared set when it has the channel count of `wanted`,
// else `wanted`.
juce::AudioChannelSet ownSet(const juce::AudioProcessor& processor, bool isInput, const juce::AudioChannelSet& wanted)
{
    const auto* bus = processor.getBus(isInput, 0);
    if (bus == nullptr || wanted.isDisabled() || bus->getDefaultLayout().size() != wanted.size())
        return wanted;
    return bus->getDefaultLayout();
}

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
    const int offeredInputs = main.input.size() == 1 || main.input.size() > 2 ? main.input.size() : 2;
    require(processor.getTotalNumOutputChannels() == outputs && processor.getChannelLayoutOfBus(false, 0) == main.output
                && (inputs == 0 || inputs == offeredInputs),
            incompatibleLayout);
    return MainBuses{inputs, outputs};
}
} // namespace

namespace
{
// A main input whose last `embedded` channels are the key: the plug-in's own
// set of that size with a stereo or mono main output.
std::optional<MainBuses> offerEmbeddedKey(juce::AudioProcessor& processor, const juce::AudioProcessor::BusesLayout& layout,
                                          int embedded)
{
    const auto* bus = processor.getBus(true, 0);
    if (bus == nullptr)
        return std::nullopt;
    const auto own = bus->getDefaultLayout();
    const int main = own.size() - embedded;
    if (main < 1 || main > 2)
        return std::nullopt;
    for (const auto& output : {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()})
        for (const auto& offered : {output, ownSet(processor, false, output)})
            if (auto accepted = offer(processor, layout, {own, offered}))
            {
                accepted->inputs = main;
                accepted->keys = embedded;
                accepted->keyOffset = main;
                return accepted;
            }
    return std::nullopt;
}

// Enables the first auxiliary input next to the accepted main buses:
// stereo, else mono, each also in the key bus's own set of that size (LV2
// ports without a group are discrete channels).
void enableKeyInput(juce::AudioProcessor& processor, MainBuses& buses)
{
    require(processor.getBusCount(true) > 1, noKeyInput);
    auto layout = processor.getBusesLayout();
    const auto keyOwn = processor.getBus(true, 1)->getDefaultLayout();
    for (const auto& wanted : {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()})
    {
        std::vector<juce::AudioChannelSet> offers{wanted};
        if (keyOwn.size() == wanted.size() && keyOwn != wanted)
            offers.push_back(keyOwn);
        for (const auto& offered : offers)
        {
            layout.inputBuses.getReference(1) = offered;
            if (processor.setBusesLayout(layout) && processor.getChannelCountOfBus(true, 1) == wanted.size()
                && processor.getTotalNumOutputChannels() == buses.outputs)
            {
                buses.keys = wanted.size();
                buses.keyOffset = processor.getChannelIndexInProcessBlockBuffer(true, 1, 0);
                return;
            }
        }
    }
    throw std::runtime_error("Plugin refuses a stereo or mono side-chain input");
}
} // namespace

MainBuses configureStereo(juce::AudioProcessor& processor, bool isInstrument, KeyRequest key)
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

    if (key.embedded > 0 && hasInput)
        if (const auto accepted = offerEmbeddedKey(processor, layout, key.embedded))
            return *accepted;
    require(!key.wanted || key.embedded == 0, noKeyInput);

    const auto withKey = [&](MainBuses buses) {
        if (key.wanted)
            enableKeyInput(processor, buses);
        return buses;
    };
    for (const auto& main : candidates)
    {
        if (const auto accepted = offer(processor, layout, main))
            return withKey(*accepted);
        // LV2 plug-ins without port groups declare their channels as discrete
        // ones: the same count in their own set is the same layout here.
        const MainLayout own{ownSet(processor, true, main.input), ownSet(processor, false, main.output)};
        if (!(own.input == main.input && own.output == main.output))
            if (const auto accepted = offer(processor, layout, own))
                return withKey(*accepted);
    }
    throw std::runtime_error(incompatibleLayout);
}
} // namespace vorn
