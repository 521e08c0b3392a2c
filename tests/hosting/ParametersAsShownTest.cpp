// Parameters as users see them, over the test plug-ins and the Debian
// plug-ins the suite installs (those absent are skipped): every parameter's
// text reads back to the same value and text, a parameter set by id, name or
// text ends as it does by index and value, and a program changes parameters.
// Then .vstpreset files through real VST3 plug-ins.
#include "FailureOf.h"
#include "TempDir.h"
#include "hosting/ParameterLookup.h"
#include "hosting/PluginSettings.h"
#include "hosting/Programs.h"
#include "hosting/SelectedPlugin.h"
#include "hosting/VstPreset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn
{
namespace
{
using test::failureOf;

// Turns a JSON request into a live plug-in instance and checks that parameter values, their texts,
// programs and preset files agree with each other. Loaded carries the request through reading,
// selection and creation; the tests then change the instance with applyParameters or loadSettings
// and compare values, reports or state bytes. The preset test builds on its own output: it saves a
// preset, takes the class id from that file and assembles further files by hand from it.
struct Loaded
{
    // extra is pasted in before the closing brace, so it must be empty or begin with a comma, as
    // in `, "presetPath": "x"`. Settings named there land in reference, which a test then hands to
    // loadSettings.
    explicit Loaded(const std::string& path, const juce::String& extra = {})
        : request(juce::JSON::parse("{\"pluginPath\": " + juce::JSON::toString(juce::String(path)) + extra + "}")),
          reference(readPluginReference(request)), selection(reference),
          instance(selection.create(*selection.choose(reference), 48000.0))
    {
    }
    juce::AudioProcessorParameter& parameter(int i) { return *instance->getParameters()[i]; }

    // The order of these four members matters: they are initialised in this order, each from those
    // before it, and destroyed in reverse, so the instance goes before the selection that created
    // it.
    juce::var request;
    PluginReference reference;
    SelectedPlugin selection;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

std::vector<std::string> pluginsPresent()
{
    std::vector<std::string> found;
    for (const char* path : {VORN_TEST_EFFECT_VST3, VORN_TEST_MULTI_VST3, VORN_TEST_LV2, "/usr/lib/lv2/ZamComp.lv2",
                             "/usr/lib/vst3/ZamComp.vst3", "/usr/lib/lv2/fil4.lv2", "/usr/lib/lv2/ZamDelay.lv2",
                             "/usr/lib/vst3/ZamEQ2.vst3"})
        if (std::filesystem::exists(path))
            found.push_back(path);
    return found;
}

// The parameter at index counts itself, so 1 means that its name is unique. The generous length
// limit keeps long names from being cut to the same beginning.
int sharingName(juce::AudioProcessor& processor, int index)
{
    int count = 0;
    for (auto* parameter : processor.getParameters())
        count += parameter->getName(1024) == processor.getParameters()[index]->getName(1024);
    return count;
}

// by decides whether index or key names the parameter; callers pass 0 or an empty string for the
// other one. With a text, the value passed is a mere filler of 0.
ParameterSetting setting(ParameterKey::By by, int index, const juce::String& key, float value,
                         std::optional<juce::String> text = std::nullopt)
{
    return {{by, index, key}, value, std::move(text)};
}

TEST(ParametersAsShown, TextsReadBackAndEveryWayOfNamingSetsTheSameValue)
{
    for (const auto& path : pluginsPresent())
    {
        Loaded plugin(path);
        auto& processor = *plugin.instance;
        for (int i = 0; i < processor.getParameters().size(); ++i)
        {
            auto& parameter = plugin.parameter(i);
            const auto where = path + " parameter " + std::to_string(i) + " " + parameter.getName(100).toStdString();
            // Set by index and value; the plug-in may snap it to a step.
            applyParameters(processor, {setting(ParameterKey::By::index, i, {}, 0.3f)});
            const float byIndex = parameter.getValue();
            const auto text = displayText(parameter, byIndex);

            // Its own text reads back to the same text, and that value's
            // text to the same value (a step's own value, where the plug-in
            // keeps a value between steps).
            float fromText = -1.0f;
            // If reading the text fails, fromText keeps -1, which lies outside the normalised
            // range 0 to 1.
            EXPECT_EQ(failureOf([&] { fromText = valueForText(parameter, text); }), "no failure") << where << " " << text;
            EXPECT_EQ(displayText(parameter, fromText), text) << where;
            // The default step count marks a parameter without steps. There the text may lose some
            // digits, hence the tolerance of 0.01; a stepped parameter may move further, to its
            // step's own value.
            if (parameter.getNumSteps() >= juce::AudioProcessor::getDefaultNumParameterSteps())
                EXPECT_NEAR(fromText, byIndex, 0.01f) << where << " " << text;
            // fromText already came from a text, so a second trip through text must not move it
            // again.
            EXPECT_NEAR(valueForText(parameter, displayText(parameter, fromText)), fromText, 1e-6f) << where;

            // By id, by name (when only this one has it) and by text: the same value.
            std::vector<ParameterSetting> ways = {
                setting(ParameterKey::By::id, 0, parameterId(parameter, i), 0.3f),
                setting(ParameterKey::By::index, i, {}, 0.0f, text),
            };
            // A name shared by several parameters does not tell which one is meant, so such
            // parameters are set by id and text only.
            if (sharingName(processor, i) == 1)
                ways.push_back(setting(ParameterKey::By::name, 0, parameter.getName(1024), 0.3f));
            for (const auto& way : ways)
            {
                // Move the parameter to the far end first, so that an entry without effect cannot
                // pass: from 0.3 it goes to 1, from 0.7 to 0.
                applyParameters(processor, {setting(ParameterKey::By::index, i, {}, byIndex < 0.5f ? 1.0f : 0.0f)});
                applyParameters(processor, {way});
                // An entry by text ends at the value read from that text, which may differ
                // slightly from the one set by index.
                EXPECT_NEAR(parameter.getValue(), way.text ? fromText : byIndex, 1e-6f) << where;
                EXPECT_EQ(displayText(parameter, parameter.getValue()), text) << where;
            }
        }
    }
}

TEST(ParametersAsShown, AProgramChangesParameters)
{
    for (const auto* path : {"/usr/lib/lv2/ZamComp.lv2", "/usr/lib/vst3/ZamComp.vst3"})
    {
        if (!std::filesystem::exists(path))
            continue;
        Loaded plugin(path);
        const auto names = programNames(*plugin.instance);
        // The test loads the second program, so the plug-in must offer at least two.
        ASSERT_GE(names.size(), 2) << path;
        const auto before = juce::JSON::toString(parameterList(*plugin.instance));
        // The lambda is called on the spot to build a reference that holds nothing but a program,
        // chosen by name with the first member left empty.
        loadSettings(*plugin.instance, [&] {
            PluginReference reference;
            reference.program = ProgramChoice{std::nullopt, names[1].toString()};
            return reference;
        }());
        EXPECT_NE(juce::JSON::toString(parameterList(*plugin.instance)), before) << path;
        EXPECT_EQ(plugin.instance->getCurrentProgram(), 1) << path;
    }
}

// A file that cannot be opened gives an empty string, on which the callers' substr(8, 32) would
// throw.
std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result holds the state twice, once read as text and once byte for byte, so it serves for
// comparing states and not for restoring them.
std::string stateOf(juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob.toString().toStdString() + std::string(static_cast<const char*>(blob.getData()), blob.getSize());
}

// Lowest byte first: le(48, 8) is the byte 0x30 followed by seven zero bytes. bytes may be at most
// 8, since a shift by 64 bits is undefined.
std::string le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

TEST(VstPresetFiles, SaveLoadBackAndRefuse)
{
    test::TempDir folder;
    const auto saved = (folder / "saved.vstpreset").string();
    std::string savedState;
    {
        Loaded plugin(VORN_TEST_EFFECT_VST3, R"(, "parameters": [{"name": "Gain", "value": 0.25}, {"index": 2, "value": 0.125}])");
        loadSettings(*plugin.instance, plugin.reference);
        savePreset(*plugin.instance, juce::String(saved));
        savedState = stateOf(*plugin.instance);
    }
    // Loads back to the same state, bytes for bytes.
    Loaded again(VORN_TEST_EFFECT_VST3, ", \"presetPath\": " + juce::JSON::toString(juce::String(saved)));
    loadSettings(*again.instance, again.reference);
    EXPECT_EQ(stateOf(*again.instance), savedState);
    EXPECT_EQ(again.parameter(0).getValue(), 0.25f);

    // Built from the format's description: the effect's own state ("VTE1"
    // and its seven values) as the component's chunk, no controller chunk.
    const auto classId = readBytes(saved).substr(8, 32);
    std::string component = "VTE1";
    // Four bytes of tag and seven floats of four bytes make 32 bytes; the first float is the value
    // expected of parameter 0 below.
    for (float value : {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})
        component.append(reinterpret_cast<const char*>(&value), 4);
    // The header takes 4 + 4 + 32 + 8 = 48 bytes, so the component's chunk starts at 48 and the
    // chunk list at 48 + 32 = 80. The list's single entry repeats the chunk's offset, 48, and its
    // size, 32.
    const auto built = "VST3" + le(1, 4) + classId + le(48 + component.size(), 8) + component + "List" + le(1, 4)
                       + "Comp" + le(48, 8) + le(component.size(), 8);
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // plug-in reads it.
    std::ofstream(folder / "built.vstpreset", std::ios::binary) << built;
    Loaded fromBuilt(VORN_TEST_EFFECT_VST3, ", \"presetPath\": " + juce::JSON::toString(juce::String((folder / "built.vstpreset").string())));
    loadSettings(*fromBuilt.instance, fromBuilt.reference);
    EXPECT_EQ(fromBuilt.parameter(0).getValue(), 0.5f);

    // Another class's preset, and a damaged one, are refused.
    {
        Loaded multi(VORN_TEST_MULTI_VST3);
        savePreset(*multi.instance, juce::String((folder / "multi.vstpreset").string()));
    }
    const auto multiClass = readBytes(folder / "multi.vstpreset").substr(8, 32);
    // Dropping four bytes cuts the size field of the list's entry in half, while the header still
    // points at the list.
    std::ofstream(folder / "cut.vstpreset", std::ios::binary) << built.substr(0, built.size() - 4);
    const struct { const char* file; std::string failure; } refused[] = {
        {"multi.vstpreset", "Preset file is for the class " + multiClass + ", not for Vorn Test Effect (class " + classId + ")"},
        {"cut.vstpreset", "Preset file is damaged: the chunk list runs past the end of the file"},
        {"missing.vstpreset", "Preset file does not exist"},
    };
    for (const auto& c : refused)
    {
        Loaded plugin(VORN_TEST_EFFECT_VST3, ", \"presetPath\": " + juce::JSON::toString(juce::String((folder / c.file).string())));
        // Taken before the preset is tried, to show that a refused file leaves the plug-in's state
        // as it was.
        const auto before = stateOf(*plugin.instance);
        EXPECT_EQ(failureOf([&] { loadSettings(*plugin.instance, plugin.reference); }), c.failure);
        EXPECT_EQ(stateOf(*plugin.instance), before) << c.file;
    }

    // Only VST3 plug-ins have presets.
    Loaded lv2(VORN_TEST_LV2, ", \"presetPath\": " + juce::JSON::toString(juce::String(saved)));
    EXPECT_EQ(failureOf([&] { loadSettings(*lv2.instance, lv2.reference); }),
              "presetPath needs a VST3 plug-in; LV2 presets load as programs");
    EXPECT_EQ(failureOf([&] { savePreset(*lv2.instance, juce::String((folder / "lv2.vstpreset").string())); }),
              "Only VST3 plug-ins take and give .vstpreset files");
    // The refusal must come before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(folder / "lv2.vstpreset"));
}
} // namespace
} // namespace vorn
