/*
 * Answers three questions about an LV2 bundle or state by parsing it with lilv. Each function
 * builds its own world, takes what it needs out as strings or counts, and frees the world on
 * return, so nothing is shared between calls. The two bundle readers load one folder and look
 * through the plug-ins it yields, while the state check parses text alone and needs a URID map for
 * that.
 */
#include "hosting/Lv2Bundle.h"

#include <lilv/lilv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorn
{
namespace
{
struct WorldFree
{
    void operator()(LilvWorld* world) const { lilv_world_free(world); }
};
struct NodeFree
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
struct StateFree
{
    void operator()(LilvState* state) const { lilv_state_free(state); }
};

// Numbers the URIs a state mentions; the state is only read, never applied.
struct UridMap
{
    // A URID is the position in this list plus one, because LV2 reserves 0 for "no URID". Entries
    // are only appended, so a number once given stays valid.
    std::vector<std::string> uris;

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        self.uris.emplace_back(uri);
        return static_cast<LV2_URID>(self.uris.size());
    }
};
} // namespace

bool lv2StateAppliesTo(const char* text, size_t size, const juce::String& pluginUri)
{
    // An embedded NUL would end the C string early and leave the rest unparsed, so such data is
    // refused first.
    if (std::memchr(text, 0, size) != nullptr)
        return false;
    const std::string terminated(text, size);
    // The world is declared before the state, and nodes elsewhere after their world, because
    // destruction runs in reverse and lilv objects must be freed before the world they came from.
    const std::unique_ptr<LilvWorld, WorldFree> world(lilv_world_new());
    UridMap uris;
    LV2_URID_Map map{&uris, &UridMap::map};
    const std::unique_ptr<LilvState, StateFree> state(
        lilv_state_new_from_string(world.get(), &map, terminated.c_str()));
    if (state == nullptr)
        return false;
    const auto* applies = lilv_state_get_plugin_uri(state.get());
    return applies != nullptr && juce::String::fromUTF8(lilv_node_as_uri(applies)) == pluginUri;
}

juce::StringArray lv2PluginUris(const juce::File& bundle)
{
    const std::unique_ptr<LilvWorld, WorldFree> world(lilv_world_new());
    // LV2 identifies a bundle by a directory URI, which must end in a slash for lilv to load it.
    const auto folder = juce::File::addTrailingSeparator(bundle.getFullPathName());
    const std::unique_ptr<LilvNode, NodeFree> uri(lilv_new_file_uri(world.get(), nullptr, folder.toRawUTF8()));
    lilv_world_load_bundle(world.get(), uri.get());

    juce::StringArray uris;
    const auto* plugins = lilv_world_get_all_plugins(world.get());
    LILV_FOREACH(plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get(plugins, i);
        uris.add(juce::String::fromUTF8(lilv_node_as_uri(lilv_plugin_get_uri(plugin))));
    }
    return uris;
}

int lv2EmbeddedSideChainPorts(const juce::File& bundle, const juce::String& pluginUri)
{
    const std::unique_ptr<LilvWorld, WorldFree> world(lilv_world_new());
    const auto folder = juce::File::addTrailingSeparator(bundle.getFullPathName());
    const std::unique_ptr<LilvNode, NodeFree> bundleUri(lilv_new_file_uri(world.get(), nullptr, folder.toRawUTF8()));
    lilv_world_load_bundle(world.get(), bundleUri.get());
    const std::unique_ptr<LilvNode, NodeFree> uri(lilv_new_uri(world.get(), pluginUri.toRawUTF8()));
    const auto* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uri.get());
    // A plug-in that the bundle does not describe gives 0, the same answer as one without a folded
    // side chain.
    if (plugin == nullptr)
        return 0;

    const auto node = [&](const char* text) { return std::unique_ptr<LilvNode, NodeFree>(lilv_new_uri(world.get(), text)); };
    const auto audio = node(LILV_URI_AUDIO_PORT);
    const auto input = node(LILV_URI_INPUT_PORT);
    const auto group = node("http://lv2plug.in/ns/ext/port-groups#group");
    const auto optional = node("http://lv2plug.in/ns/lv2core#connectionOptional");
    const auto sideChain = node("http://lv2plug.in/ns/lv2core#isSideChain");

    int required = 0;
    int trailingKeys = 0;
    for (uint32_t i = 0, count = lilv_plugin_get_num_ports(plugin); i < count; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, audio.get()) || !lilv_port_is_a(plugin, port, input.get()))
            continue;
        // This test comes before the optional one, so a single grouped audio input, even an
        // optional one, makes the whole answer 0.
        if (LilvNodes* groups = lilv_port_get_value(plugin, port, group.get()))
        {
            const bool grouped = lilv_nodes_size(groups) > 0;
            lilv_nodes_free(groups);
            if (grouped)
                return 0;
        }
        if (lilv_port_has_property(plugin, port, optional.get()))
            continue;
        ++required;
        // An ordinary required input resets the run, so only side-chain ports at the end count.
        // Inputs left, right, key give required 3 and trailingKeys 1; key, left, right end with 0.
        trailingKeys = lilv_port_has_property(plugin, port, sideChain.get()) ? trailingKeys + 1 : 0;
    }
    // For left, right, key this is 3 - 1 = 2 main inputs, and the result is 1. A plug-in whose
    // required inputs are all side chains has no main input and gets 0.
    const int main = required - trailingKeys;
    return trailingKeys >= 1 && trailingKeys <= 2 && main >= 1 && main <= 2 ? trailingKeys : 0;
}
} // namespace vorn
