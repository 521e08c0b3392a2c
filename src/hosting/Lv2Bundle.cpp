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
    if (std::memchr(text, 0, size) != nullptr)
        return false;
    const std::string terminated(text, size);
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
} // namespace vorn
