// The "inspect" action through the real binary.
#include "Requests.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace vorn
{
namespace
{
using namespace vorn::test;

// Asks the host program to inspect a test plug-in module and checks the JSON it answers. A helper
// builds the request, runs the program in a temporary folder, checks the exit status and returns
// the parsed reply, and the tests then index into its "plugins" array. Many expectations compare a
// whole piece of the reply as one-line JSON text, so the order of members and the way numbers are
// written count as much as the values.
juce::var inspect(const TempDir& folder, const char* pluginPath, const juce::String& extra = {},
                  const HostOptions& options = {}, int exitStatus = 0)
{
    // `extra` is pasted just before the closing brace, so it has to start with a comma, as in ",
    // \"details\": true".
    const auto run = runRequest(folder.path(),
                                juce::JSON::parse("{\"action\": \"inspect\", \"pluginPath\": " + quoted(pluginPath) + extra + "}"),
                                options);
    // EXPECT and not ASSERT, since a fatal assertion can only return from a void function. After a
    // mismatch the reply is still returned, and the caller's own checks run on it.
    EXPECT_EQ(run.exitStatus, exitStatus) << run.out << run.err;
    return run.result();
}

TEST(Inspect, ListsEveryProcessorAndTheFirstOnesParameters)
{
    TempDir folder;
    const auto reply = inspect(folder, VORN_TEST_MULTI_VST3);
    ASSERT_TRUE(static_cast<bool>(reply["ok"]));
    const auto plugins = reply["plugins"];
    // Fatal, because the loop below indexes three entries and a var that is no array has size 0.
    ASSERT_EQ(plugins.size(), 3);
    const char* names[] = {"Vorn Multi Gain", "Vorn Multi Invert", "Vorn Multi Swap"};
    for (int i = 0; i < 3; ++i)
    {
        const auto& plugin = plugins[i];
        EXPECT_EQ(plugin["name"].toString(), names[i]);
        EXPECT_EQ(plugin["manufacturer"].toString(), "Vorn Tests");
        // Just the start of the identifier is fixed here, "VST3-Vorn Multi Gain-" for the first.
        // What follows the last dash is left open.
        EXPECT_TRUE(plugin["identifier"].toString().startsWith("VST3-" + juce::String(names[i]) + "-")) << plugin["identifier"].toString();
        EXPECT_FALSE(static_cast<bool>(plugin["isInstrument"]));
        const auto keys = plugin.getDynamicObject()->getProperties();
        juce::String order;
        // Joining the member names without a separator checks their set and their order in one
        // comparison. A member added, dropped or moved in the default reply fails here.
        for (int k = 0; k < keys.size(); ++k)
            order += keys.getName(k).toString();
        EXPECT_EQ(order,
                  "namemanufactureridentifierisInstrumentformatparametersbusesprograms");
        EXPECT_EQ(plugin["format"].toString(), "VST3");
        EXPECT_EQ(juce::JSON::toString(plugin["buses"], true),
                  R"({"inputs": [{"name": "Input", "channels": 2, "main": true}], )"
                  R"("outputs": [{"name": "Output", "channels": 2, "main": true}]})");
    }
    EXPECT_EQ(juce::JSON::toString(plugins[0]["parameters"], true),
              R"([{"index": 0, "name": "Gain", "value": 0.5, "label": "x", "id": "0", "text": "0.500", "default": 0.5, )"
              R"("steps": 0, "automatable": true}])");
    EXPECT_EQ(juce::JSON::toString(plugins[0]["programs"], true), "[]");
    EXPECT_EQ(plugins[1]["parameters"].size(), 0);
    // size() is also 0 for a missing member, so this is what tells an empty list from none at all.
    EXPECT_TRUE(plugins[1]["parameters"].isArray());
    EXPECT_EQ(plugins[2]["parameters"].size(), 0);

    // "identifier" picks the plug-in whose parameters are listed.
    const auto second = plugins[1]["identifier"].toString();
    // JSON::toString puts the identifier in quotes and escapes it, so it can go into the request
    // as it is.
    const auto again = inspect(folder, VORN_TEST_MULTI_VST3, ", \"identifier\": " + juce::JSON::toString(second));
    // The first plug-in loses its one parameter from the listing because another was picked, while
    // the second's entry stays the same, having no parameters to list.
    EXPECT_EQ(again["plugins"][0]["parameters"].size(), 0);
    EXPECT_EQ(juce::JSON::toString(again["plugins"][1], true), juce::JSON::toString(plugins[1], true));
    // Naming the first plug-in outright must give the same complete reply as naming none, so the
    // default choice is the first.
    const auto first = inspect(folder, VORN_TEST_MULTI_VST3, ", \"identifier\": " + juce::JSON::toString(plugins[0]["identifier"]));
    EXPECT_EQ(juce::JSON::toString(first, true), juce::JSON::toString(reply, true));
}

TEST(Inspect, NonfiniteParameterFailsTheReply)
{
    TempDir folder;
    HostOptions options;
    // The switch goes with this one run; without it the same module reports a Gain of 0.5, as the
    // first test expects.
    options.environment = {{"VORN_MULTI_NAN_PARAMETER", "1"}};
    const auto reply = inspect(folder, VORN_TEST_MULTI_VST3, {}, options, 1);
    // Comparing the whole reply also shows that no partial "plugins" list comes with the error.
    EXPECT_EQ(juce::JSON::toString(reply, true), R"({"ok": false, "error": "Plugin reports a nonfinite parameter value"})");
}

TEST(Inspect, FrameworkBuiltPlugins)
{
    TempDir folder;
    // `auto` copies the var out of the temporary reply. Binding it by reference would leave it
    // dangling after this statement.
    const auto effect = inspect(folder, VORN_TEST_EFFECT_VST3)["plugins"];
    ASSERT_EQ(effect.size(), 1);
    EXPECT_EQ(effect[0]["name"].toString(), "Vorn Test Effect");
    EXPECT_FALSE(static_cast<bool>(effect[0]["isInstrument"]));
    // Collected in listing order, so the joined text checks the order of the parameters too. These
    // eight are the parameterCount that the details test expects of the same module.
    juce::StringArray names;
    for (const auto& parameter : *effect[0]["parameters"].getArray())
        names.add(parameter["name"].toString());
    // The framework's wrapper adds its own bypass parameter at the end.
    EXPECT_EQ(names.joinIntoString(","), "Gain,Latency,Nonfinite,Latency change,Crash,Hang,Refuse layouts,Bypass");

    const auto instrument = inspect(folder, VORN_TEST_INSTRUMENT_VST3)["plugins"];
    ASSERT_EQ(instrument.size(), 1);
    EXPECT_EQ(instrument[0]["name"].toString(), "Vorn Test Instrument");
    EXPECT_TRUE(static_cast<bool>(instrument[0]["isInstrument"]));
}

TEST(Inspect, BusesOfEveryProcessorInThePluginsOrder)
{
    TempDir folder;
    const auto plugins = inspect(folder, VORN_TEST_CARELESS_VST3)["plugins"];
    // Four entries have buses to compare with the table below; the fifth is the one that reports
    // an error.
    ASSERT_EQ(plugins.size(), 5);
    const char* stereoMain = R"({"name": "Input", "channels": 2, "main": true})";
    // Each element that uses stereoMain starts with a juce::String, which makes + join text.
    // Neighbouring raw literals are merged by the compiler before any + is applied.
    const juce::String buses[] = {
        // Synth: a side-chain input and an auxiliary output beside the main ones.
        juce::String(R"({"inputs": [)") + stereoMain + R"(, {"name": "Side", "channels": 2, "main": false}], )"
            R"("outputs": [{"name": "Output", "channels": 2, "main": true}, {"name": "Aux", "channels": 2, "main": false}]})",
        juce::String(R"({"inputs": [)") + stereoMain + R"(, {"name": "Side", "channels": 2, "main": false}], )"
            R"("outputs": [{"name": "Output", "channels": 2, "main": true}, {"name": "Aux 1", "channels": 2, "main": false}, )"
            R"({"name": "Aux 2", "channels": 2, "main": false}]})",
        R"({"inputs": [{"name": "Input", "channels": 1, "main": true}], "outputs": [{"name": "Output", "channels": 2, "main": true}]})",
        R"({"inputs": [{"name": "Input", "channels": 1, "main": true}], "outputs": [{"name": "Output", "channels": 1, "main": true}]})",
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(juce::JSON::toString(plugins[i]["buses"], true), buses[i]) << plugins[i]["name"].toString();
    // A class that cannot be instantiated says why instead; the others are still listed.
    EXPECT_FALSE(plugins[4].hasProperty("buses"));
    // The error belongs to this one entry: the run itself still exits with 0, which inspect()
    // checks by default.
    EXPECT_EQ(plugins[4]["error"].toString(), "VST3 instance creation failed: plug-in class has no edit controller");

    // The framework's wrapper: an auxiliary output enabled by default.
    EXPECT_EQ(juce::JSON::toString(inspect(folder, VORN_TEST_EFFECT_VST3)["plugins"][0]["buses"]["outputs"], true),
              R"([{"name": "Output", "channels": 2, "main": true}, {"name": "Aux", "channels": 2, "main": false}])");
}

TEST(Inspect, DetailsForAPluginBrowser)
{
    TempDir folder;
    struct Case
    {
        const char* module;
        // The index into "plugins", for modules that hold several.
        int plugin;
        const char* facts; // category, latency, hasEditor, parameterCount, programCount
    };
    // The instrument's count is 16 x 130 = 2080 controller parameters plus the two named ones,
    // 2082.
    const Case cases[] = {
        // Its latency is known once prepared; no editor view of its own.
        { VORN_TEST_CARELESS_VST3, 3, R"(["Fx|Delay", 64, false, 0, 0])" },
        { VORN_TEST_EFFECT_VST3, 0, R"(["Fx", 0, true, 8, 0])" },
        // "Level", the wrapper's "Bypass" and its 16 x 130 controller parameters.
        { VORN_TEST_INSTRUMENT_VST3, 0, R"(["Instrument|Synth", 0, true, 2082, 0])" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.module);
        const auto plugin = inspect(folder, test.module, ", \"details\": true")["plugins"][test.plugin];
        juce::Array<juce::var> facts;
        // The order of names here must match the order of values in `facts`, since both sides are
        // compared as a single array.
        for (const char* name : { "category", "latency", "hasEditor", "parameterCount", "programCount" })
            facts.add(plugin[name]);
        EXPECT_EQ(juce::JSON::toString(facts, true), test.facts);
    }
    // Without "details" none of them.
    EXPECT_FALSE(inspect(folder, VORN_TEST_EFFECT_VST3)["plugins"][0].hasProperty("latency"));
    // The number 1 is not taken for true: the request fails with exit status 1.
    EXPECT_EQ(inspect(folder, VORN_TEST_EFFECT_VST3, ", \"details\": 1", {}, 1)["error"].toString(),
              "Expected true or false: details");
}
} // namespace
} // namespace vorn
