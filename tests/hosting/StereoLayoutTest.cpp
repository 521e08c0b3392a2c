// Choosing a processor from a module and forcing the stereo layout.
#include "FailureOf.h"
#include "ProbeProcessor.h"
#include "TempDir.h"
#include "SampleFiles.h"
#include "hosting/PluginReference.h"
#include "hosting/SelectedPlugin.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn
{
namespace
{
using test::failureOf;
using test::ProbeProcessor;
using Buses = ProbeProcessor::Buses;
using Layout = juce::AudioProcessor::BusesLayout;

// Checks how a plug-in is picked from a module and then brought to stereo main buses, or to mono
// where stereo is refused. configureStereo() runs first on a probe processor whose accepted
// layouts each case sets, then on a real VST3 effect. The selection tests scan a module by
// constructing SelectedPlugin, pick a description with choose() and make an instance with
// create(). failureOf() gives the outcome of a call as text, so success and failure are compared
// the same way.
const auto stereo = juce::AudioChannelSet::stereo();
// Layouts other than the current one; a processor always accepts its current layout.
const auto mono = juce::AudioChannelSet::mono();
constexpr const char* incompatible = "Plugin requires an incompatible bus layout (stereo main output only)";

// An empty identifier is left out of the request altogether, which makes choose() take the first
// description.
juce::var pluginRequest(const std::string& path, const juce::String& identifier = {})
{
    auto request = juce::JSON::parse("{\"pluginPath\": " + juce::String(test::jsonString(path)) + "}");
    if (identifier.isNotEmpty())
        request.getDynamicObject()->setProperty("identifier", identifier);
    return request;
}

TEST(ConfigureStereo, Layouts)
{
    const auto noInputAccepted = [](const Layout& l) { return l.getMainInputChannelSet().isDisabled(); };
    const auto inputRequired = [](const Layout& l) { return l.getMainInputChannelSet() == juce::AudioChannelSet::stereo(); };
    const auto nothingAccepted = [](const Layout&) { return false; };
    const auto monoOnly = [](const Layout& l) {
        return l.getMainInputChannelSet() == juce::AudioChannelSet::mono() && l.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    };
    // Says nothing about the input, so a stereo or a mono one would do. The case using it expects
    // 2 inputs, which means stereo has to win over mono.
    const auto monoOutput = [](const Layout& l) { return l.getMainOutputChannelSet() == juce::AudioChannelSet::mono(); };
    const auto monoInput = [](const Layout& l) {
        return l.getMainInputChannelSet() == juce::AudioChannelSet::mono() && l.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    };
    const auto noInputMonoOutput = [](const Layout& l) {
        return l.getMainInputChannelSet().isDisabled() && l.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    };
    // Surround buses: the processor's own layout is neither stereo nor mono.
    const auto surround = juce::AudioChannelSet::create5point1();
    struct Case
    {
        const char* name;
        Buses buses;
        std::function<bool(const Layout&)> accepts;
        bool instrument;
        std::string failure; // empty: configured
        // In a failing case the channel counts are not looked at, because the loop moves on after
        // comparing the message.
        int inputs;
        int outputs = 2;
    };
    // The effect with mono buses starts with one channel each way and must end with two, so stereo
    // is forced rather than the current layout kept. An instrument ends with 0 inputs where it
    // accepts none, even if it has an input bus, and with 2 where inputRequired insists on them.
    const Case cases[] = {
        {"effect", Buses().withInput("In", stereo).withOutput("Out", stereo), {}, false, "", 2},
        {"effect with mono buses", Buses().withInput("In", mono).withOutput("Out", mono), {}, false, "", 2},
        {"instrument without inputs", Buses().withOutput("Out", stereo), noInputAccepted, true, "", 0},
        {"instrument that needs an input", Buses().withInput("In", stereo).withOutput("Out", stereo), inputRequired, true, "", 2},
        {"instrument refusing everything without inputs", Buses().withOutput("Out", surround), nothingAccepted, true, incompatible, 0},
        {"instrument refusing everything", Buses().withInput("In", surround).withOutput("Out", surround), nothingAccepted, true, incompatible, 0},
        {"effect without input bus", Buses().withOutput("Out", stereo), {}, false, "Effect has no audio input bus", 0},
        {"effect refusing everything", Buses().withInput("In", surround).withOutput("Out", surround), nothingAccepted, false, incompatible, 0},
        {"no output bus", Buses().withInput("In", stereo), {}, false, "Plugin has no audio output bus", 0},
        // Refusing stereo, accepting mono main buses.
        {"mono effect", Buses().withInput("In", surround).withOutput("Out", surround), monoOnly, false, "", 1, 1},
        {"mono-in effect", Buses().withInput("In", surround).withOutput("Out", surround), monoInput, false, "", 1, 2},
        {"mono-out effect prefers a stereo input", Buses().withInput("In", surround).withOutput("Out", surround), monoOutput, false, "", 2, 1},
        {"mono instrument", Buses().withOutput("Out", surround), noInputMonoOutput, true, "", 0, 1},
        {"mono instrument with an input bus", Buses().withInput("In", surround).withOutput("Out", surround), noInputMonoOutput, true, "", 0, 1},
        {"instrument needing a mono input", Buses().withInput("In", surround).withOutput("Out", surround), monoOnly, true, "", 1, 1},
    };
    for (const auto& c : cases)
    {
        ProbeProcessor processor(c.buses);
        if (c.accepts)
            processor.accepts = c.accepts;
        MainBuses buses;
        // buses lives outside the lambda so that the counts can be read after the call. If
        // configureStereo() throws, the assignment does not happen, and the failing cases do not
        // read it.
        const auto failure = failureOf([&] { buses = configureStereo(processor, c.instrument); });
        if (!c.failure.empty())
        {
            EXPECT_EQ(failure, c.failure) << c.name;
            continue;
        }
        EXPECT_EQ(failure, "no failure") << c.name;
        EXPECT_EQ(processor.getTotalNumOutputChannels(), c.outputs) << c.name;
        EXPECT_EQ(processor.getChannelLayoutOfBus(false, 0), c.outputs == 2 ? stereo : mono) << c.name;
        EXPECT_EQ(processor.getTotalNumInputChannels(), c.inputs) << c.name;
        // The returned counts must agree with what the processor itself now reports.
        EXPECT_EQ(buses.inputs, c.inputs) << c.name;
        EXPECT_EQ(buses.outputs, c.outputs) << c.name;
    }
}

TEST(ConfigureStereo, AuxiliaryOutputOfAVst3EffectEndsDisabled)
{
    SelectedPlugin selection(readPluginReference(pluginRequest(VORN_TEST_EFFECT_VST3)));
    const auto instance = selection.create(*selection.choose(readPluginReference(pluginRequest(VORN_TEST_EFFECT_VST3))), 48000.0);
    ASSERT_EQ(instance->getBusCount(false), 2);
    // Has to hold beforehand: with the bus already disabled, the check after configureStereo()
    // would pass without the call having done anything.
    ASSERT_TRUE(instance->getBus(false, 1)->isEnabled());
    configureStereo(*instance, false);
    EXPECT_FALSE(instance->getBus(false, 1)->isEnabled());
    // With the auxiliary bus off, the total is just the stereo main bus.
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(instance->getTotalNumInputChannels(), 2);
}

TEST(SelectedPlugin, ChoosesByIdentifier)
{
    SelectedPlugin selection(readPluginReference(pluginRequest(VORN_TEST_MULTI_VST3)));
    const auto& types = selection.descriptions();
    // ASSERT, because the lines below index the list up to 2.
    ASSERT_EQ(types.size(), 3);
    EXPECT_EQ(types[0]->name, "Vorn Multi Gain");
    EXPECT_EQ(types[1]->name, "Vorn Multi Invert");
    EXPECT_EQ(types[2]->name, "Vorn Multi Swap");

    // Pointers are compared, so choose() has to return the entry of this list and not a copy of
    // it.
    EXPECT_EQ(selection.choose(readPluginReference(pluginRequest(VORN_TEST_MULTI_VST3))), types[0]);
    const auto third = types[2]->createIdentifierString();
    EXPECT_EQ(selection.choose(readPluginReference(pluginRequest(VORN_TEST_MULTI_VST3, third))), types[2]);
    // The identifier contains the plug-in's name in mixed case, so upper-casing changes the text,
    // and the match is expected to be exact.
    EXPECT_EQ(failureOf([&] { selection.choose(readPluginReference(pluginRequest(VORN_TEST_MULTI_VST3, third.toUpperCase()))); }),
              "identifier does not match a description in selected .vst3");

    const auto instance = selection.create(*types[2], 44100.0);
    EXPECT_EQ(instance->getName(), "Vorn Multi Swap");
}

TEST(SelectedPlugin, ModulePathMustBeAVst3ThatExists)
{
    test::TempDir folder;
    std::filesystem::create_directory(folder / "Empty.vst3");
    test::writeText(folder / "module.so", "not a module");
    test::writeText(folder / "Fake.vst3", "not a module");
    // module.so exists but has the wrong extension, so the path check refuses it. Fake.vst3 has
    // the right extension but no usable content, so like the empty bundle it is refused only at
    // the scan.
    const struct { std::string path; std::string failure; } cases[] = {
        {(folder / "missing.vst3").string(), "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle"},
        {(folder / "module.so").string(), "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle"},
        {(folder / "Empty.vst3").string(), "No VST3 processor descriptions found in selected plugin"},
        {(folder / "Fake.vst3").string(), "No VST3 processor descriptions found in selected plugin"},
        {VORN_TEST_MULTI_VST3, "no failure"},
    };
    // Constructing the object is enough to fail, since the path check and the scan both happen
    // there.
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { SelectedPlugin selection(readPluginReference(pluginRequest(c.path))); }), c.failure) << c.path;
}
} // namespace
} // namespace vorn
