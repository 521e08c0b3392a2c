// State files, parameter entries and parameter reports.
#include "FailureOf.h"
#include "PlainProcessor.h"
#include "ProbeProcessor.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "hosting/PluginSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace vorn
{
namespace
{
using test::failureOf;
using test::ProbeProcessor;

// A processor with `count` parameters "A", "B", ... whose values start at 0.
class ThreeParameters final : public test::PlainProcessor<juce::AudioProcessor>
{
public:
    // The ids are the lower-case letters "a", "b", ... to go with the names. The range 0 to 1
    // makes a parameter's real value equal its normalised one, and addParameter hands each
    // parameter over to the processor.
    explicit ThreeParameters(int count = 3)
    {
        for (int i = 0; i < count; ++i)
            addParameter(new juce::AudioParameterFloat({juce::String::charToString(juce::juce_wchar('a' + i)), 1},
                                                       juce::String::charToString(juce::juce_wchar('A' + i)),
                                                       juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f,
                                                       juce::AudioParameterFloatAttributes().withLabel("dB")));
    }
    float value(int index) const { return getParameters()[index]->getValue(); }

    const juce::String getName() const override { return "Three"; }
    bool acceptsMidi() const override { return false; }
    // The state calls do nothing, so a change in the values can come only from parameter entries.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

// A parameter whose value is NaN.
class BrokenParameter final : public juce::AudioProcessorParameter
{
public:
    float getValue() const override { return std::numeric_limits<float>::quiet_NaN(); }
    void setValue(float) override {}
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName(int) const override { return "Broken"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText(const juce::String&) const override { return 0.0f; }
};

// Text that is not valid JSON gives a void value here and no exception, so a slip in a test's JSON
// shows up later, as an unexpected failure message.
juce::var json(const juce::String& text)
{
    return juce::JSON::parse(text);
}

// The settings a request names, read as every action reads them.
PluginReference settingsOf(const juce::var& request)
{
    // Reading may already throw on a malformed request, so the tests call this inside failureOf
    // together with loadSettings.
    PluginReference reference;
    readPluginSettings(request, reference);
    return reference;
}

TEST(LoadSettings, StateFile)
{
    test::TempDir folder;
    const auto state = (folder / "state.bin").string();
    const auto missing = (folder / "missing.bin").string();
    // The explicit length of 5 keeps the zero byte and what follows it; a plain literal would end
    // at "ab".
    test::writeText(folder / "state.bin", std::string("ab\0cd", 5));
    test::writeText(folder / "empty.bin", "");

    ProbeProcessor probe;
    loadSettings(probe, settingsOf(json("{\"statePath\": " + juce::String(test::jsonString(state)) + "}")));
    loadSettings(probe, settingsOf(json("{\"statePath\": " + juce::String(test::jsonString((folder / "empty.bin").string())) + "}")));
    // The empty file counts as a state too: the processor receives it as a second, empty blob and
    // is not skipped.
    EXPECT_EQ(probe.statesReceived, (std::vector<std::string>{std::string("ab\0cd", 5), std::string()}));

    // A null action leaves the member out of the request. A missing state file is an error for
    // "render" and without an action, but "editor" and "preview" go on without a state.
    const struct { const char* action; std::string failure; } cases[] = {
        {"\"render\"", "State file does not exist"},
        {nullptr, "State file does not exist"},
        {"\"editor\"", "no failure"},
        {"\"preview\"", "no failure"},
    };
    for (const auto& c : cases)
    {
        // The object stays open here, so that an action can still be added; the closing brace
        // follows where the request is parsed.
        juce::String request = "{\"statePath\": " + juce::String(test::jsonString(missing));
        if (c.action != nullptr)
            request << ", \"action\": " << c.action;
        ProbeProcessor fresh;
        EXPECT_EQ(failureOf([&] { loadSettings(fresh, settingsOf(json(request + "}"))); }), c.failure) << request;
        // Holds for both outcomes: whether the missing file is refused or passed over, the
        // processor is given no state at all.
        EXPECT_TRUE(fresh.statesReceived.empty());
    }
}

TEST(LoadSettings, ParameterEntries)
{
    // values are those expected afterwards, also when loading fails. Entries take effect in order:
    // of two for index 0 the later wins, and the 0.5 for index 1 stays although the next entry,
    // index 3, is refused. An index written as 2.0 passes as an integer, 0.5 does not.
    const struct { const char* parameters; std::string failure; std::vector<float> values; } cases[] = {
        {R"([{"index": 2.0, "value": 1}])", "no failure", {0, 0, 1}},
        {R"([{"index": 0, "value": 0.25}, {"index": 0, "value": 0.75}, {"index": 1, "value": 0.5}])", "no failure", {0.75f, 0.5f, 0}},
        {"[]", "no failure", {0, 0, 0}},
        {R"([{"index": 1, "value": 0.5}, {"index": 3, "value": 0.5}])", "Out-of-range/nonfinite number: index", {0, 0.5f, 0}},
        {R"([{"index": -1, "value": 0.5}])", "Out-of-range/nonfinite number: index", {0, 0, 0}},
        {R"([{"index": 0, "value": 1.5}])", "Out-of-range/nonfinite number: value", {0, 0, 0}},
        {R"([{"index": 0.5, "value": 0.5}])", "Expected integer: index", {0, 0, 0}},
        {R"([{"index": 0, "value": "0.5"}])", "Expected number: value", {0, 0, 0}},
        {R"([{"value": 0.5}])", "Missing field: index", {0, 0, 0}},
        {"[5]", "Expected a JSON object", {0, 0, 0}},
        {R"({"index": 0, "value": 0.5})", "Invalid parameters array", {0, 0, 0}},
        {"null", "Invalid parameters array", {0, 0, 0}},
        {"\"x\"", "Invalid parameters array", {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        // A new processor for each case, so that values start from 0 again.
        ThreeParameters processor;
        EXPECT_EQ(failureOf([&] { loadSettings(processor, settingsOf(json(juce::String("{\"parameters\": ") + c.parameters + "}"))); }),
                  c.failure) << c.parameters;
        EXPECT_EQ((std::vector<float>{processor.value(0), processor.value(1), processor.value(2)}), c.values) << c.parameters;
    }
}

TEST(LoadSettings, StateIsAppliedBeforeParametersAndEntryCountIsLimited)
{
    juce::Array<juce::var> entries;
    // 65536 entries is the largest number accepted; the one added further down makes 65537.
    for (int i = 0; i < 65536; ++i)
        entries.add(json(R"({"index": 0, "value": 0.5})"));
    auto request = json("{}");
    // getDynamicObject points at the object the request itself holds, so setting the property
    // changes the request in place.
    request.getDynamicObject()->setProperty("parameters", entries);

    ProbeProcessor probe;
    EXPECT_EQ(failureOf([&] { loadSettings(probe, settingsOf(request)); }), "no failure");
    // The parameter starts at 0.25, so 0.5 shows that the entries were applied.
    EXPECT_EQ(probe.parameter->get(), 0.5f);

    entries.add(json(R"({"index": 0, "value": 0.5})"));
    // The property holds its own copy of the array, so the longer array has to be set again to
    // reach the request.
    request.getDynamicObject()->setProperty("parameters", entries);
    EXPECT_EQ(failureOf([&] { loadSettings(probe, settingsOf(request)); }), "Invalid parameters array");

    // Without parameters an empty list is still fine, but even index 0 is out of range.
    ThreeParameters none(0);
    EXPECT_EQ(failureOf([&] { loadSettings(none, settingsOf(json(R"({"parameters": []})"))); }), "no failure");
    EXPECT_EQ(failureOf([&] { loadSettings(none, settingsOf(json(R"({"parameters": [{"index": 0, "value": 0}]})"))); }),
              "Out-of-range/nonfinite number: index");
}

// A, B, C as above, then "D", a choice of three, and a second "A".
class NamedParameters final : public test::PlainProcessor<juce::AudioProcessor>
{
public:
    // With the range -20 to 20 a text of x dB stands for the normalised value (x + 20) / 40, so
    // the first three start at 0.5. The three choices lie at 0, 0.5 and 1. The two parameters
    // named "A" differ in their ids, "a" and "a2".
    NamedParameters()
    {
        for (const char* name : {"A", "B", "C"})
            addParameter(new juce::AudioParameterFloat({juce::String(name).toLowerCase(), 1}, name,
                                                       juce::NormalisableRange<float>(-20.0f, 20.0f), 0.0f,
                                                       juce::AudioParameterFloatAttributes().withLabel("dB")));
        addParameter(new juce::AudioParameterChoice({"d", 1}, "D", juce::StringArray{"Room", "Hall", "Plate"}, 0));
        addParameter(new juce::AudioParameterFloat({"a2", 1}, "A", juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f));
    }
    // Normalised to 0 to 1, not in dB: 10 dB reads as 0.75.
    float value(int index) const { return getParameters()[index]->getValue(); }

    const juce::String getName() const override { return "Named"; }
    bool acceptsMidi() const override { return false; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

TEST(LoadSettings, ParametersNamedByIdOrNameAndGivenByText)
{
    // index and value tell which parameter to look at afterwards and its normalised value. "5.04"
    // gives 25.04 / 40 = 0.626, "-10 dB" gives 10 / 40 = 0.25, and "Plate", the last of three
    // choices, gives 1. Text beyond the range, such as "40", is refused and not clamped. The
    // failing rows expect the starting value: 0.5, or 0 for the choice.
    const struct { const char* parameters; std::string failure; int index; float value; } cases[] = {
        {R"([{"id": "b", "value": 0.75}])", "no failure", 1, 0.75f},
        {R"([{"name": "C", "value": 0.25}])", "no failure", 2, 0.25f},
        {R"([{"name": "B", "text": "10.0"}])", "no failure", 1, 0.75f},
        {R"([{"id": "b", "text": "-10 dB"}])", "no failure", 1, 0.25f},
        {R"([{"index": 1, "text": "5.04"}])", "no failure", 1, 0.626f},
        {R"([{"id": "d", "text": "Plate"}])", "no failure", 3, 1.0f},
        {R"([{"name": "D", "text": "Hall"}])", "no failure", 3, 0.5f},
        {R"([{"name": "A", "value": 0.5}])", R"(Several parameters are named "A"; name it by id or index)", 0, 0.5f},
        {R"([{"name": "E", "value": 0.5}])", R"(No parameter is named "E")", 0, 0.5f},
        {R"([{"id": "e", "value": 0.5}])", R"(No parameter has the id "e")", 0, 0.5f},
        {R"([{"id": "b", "text": "loud"}])", R"(Parameter "B" cannot take the text "loud")", 1, 0.5f},
        {R"([{"id": "b", "text": "40"}])", R"(Parameter "B" cannot take the text "40")", 1, 0.5f},
        {R"([{"id": "d", "text": "Cathedral"}])", R"(Parameter "D" cannot take the text "Cathedral")", 3, 0.0f},
        {R"([{"id": "b", "name": "B", "value": 0.5}])", "A parameter is named by exactly one of index, id and name", 1, 0.5f},
        {R"([{"id": "b", "value": 0.5, "text": "0"}])", "A parameter is given by value or by text, not both", 1, 0.5f},
        {R"([{"id": "b"}])", "Missing field: value", 1, 0.5f},
        {R"([{"id": 5, "value": 0.5}])", "Expected nonempty string: id", 1, 0.5f},
    };
    for (const auto& c : cases)
    {
        NamedParameters processor;
        EXPECT_EQ(failureOf([&] { loadSettings(processor, settingsOf(json(juce::String("{\"parameters\": ") + c.parameters + "}"))); }),
                  c.failure) << c.parameters;
        // The tolerance covers float rounding on the way from dB to the normalised value.
        EXPECT_NEAR(processor.value(c.index), c.value, 0.001f) << c.parameters;
    }
}

TEST(SaveState, WritesTheBlobExactly)
{
    test::TempDir folder;
    ProbeProcessor probe;
    // Nine bytes: three control bytes, then a space and "state". The length is given because the
    // second byte is zero.
    probe.stateToSave = std::string("\x01\x00\xff state", 9);
    // The old content is longer than the nine new bytes, so anything left of it would show in the
    // comparison.
    test::writeText(folder / "state.bin", "an older and longer state file");
    saveState(probe, juce::String((folder / "state.bin").string()));
    EXPECT_EQ(test::readText(folder / "state.bin"), probe.stateToSave);

    // An empty state still produces a file, of size zero, which loadSettings can read back.
    probe.stateToSave.clear();
    saveState(probe, juce::String((folder / "empty.bin").string()));
    EXPECT_EQ(std::filesystem::file_size(folder / "empty.bin"), 0u);

    // Missing folders are not created for the output; saving fails instead.
    EXPECT_EQ(failureOf([&] { saveState(probe, juce::String((folder / "no" / "such" / "dir.bin").string())); }),
              "Cannot open state output");
    // A device is no state file, and an existing state stays until the new one is whole.
    EXPECT_EQ(failureOf([&] { saveState(probe, "/dev/full"); }), "statePath must be a regular file");
    // A folder is refused with the same message as a device.
    EXPECT_EQ(failureOf([&] { saveState(probe, juce::String(folder.path().string())); }), "statePath must be a regular file");
    // The literal is spelled out again because stateToSave has been cleared since; the refused
    // saves have not touched the first file.
    EXPECT_EQ(test::readText(folder / "state.bin"), std::string("\x01\x00\xff state", 9));
}

TEST(ParameterList, ReportsEveryParameterInOrder)
{
    ThreeParameters processor;
    // Set straight on the parameter; the report has to show the current value, not the default.
    processor.getParameters()[1]->setValue(0.3f);
    const auto reports = parameterList(processor);
    ASSERT_EQ(reports.size(), 3);
    // Comparing the one-line JSON text also fixes the order of the members. "steps" is 0 for a
    // parameter without steps.
    EXPECT_EQ(juce::JSON::toString(reports[0], true),
              R"({"index": 0, "name": "A", "value": 0.0, "label": "dB", "id": "a", "text": "0.0000000", "default": 0.0, )"
              R"("steps": 0, "automatable": true})");
    EXPECT_EQ(static_cast<int>(reports[1]["index"]), 1);
    EXPECT_EQ(reports[1]["name"].toString(), "B");
    // The report holds a double widened from the float, about 0.30000001, so the expected value is
    // widened the same way; the double 0.3 would not be equal.
    EXPECT_EQ(static_cast<double>(reports[1]["value"]), static_cast<double>(0.3f));
    EXPECT_EQ(reports[2]["name"].toString(), "C");

    processor.addParameter(new BrokenParameter());
    // One nonfinite value fails the whole report, though the three parameters before it are sound;
    // JSON has no number for NaN.
    EXPECT_EQ(failureOf([&] { parameterList(processor); }), "Plugin reports a nonfinite parameter value");
}
} // namespace
} // namespace vorn
