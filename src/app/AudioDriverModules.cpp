#include "app/AudioDriverModules.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace vorn
{
namespace
{
bool isAlsaPluginModule(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    return std::strncmp(name, "libasound_module_", 17) == 0;
}
} // namespace

void keepAudioDriverModulesLoaded()
{
    std::vector<std::string> modules;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name != nullptr && isAlsaPluginModule(info->dlpi_name))
                static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name);
            return 0;
        },
        &modules);
    // Reopening a loaded module with RTLD_NODELETE marks it never to be
    // unloaded; RTLD_NOLOAD makes sure nothing new is loaded here.
    for (const auto& module : modules)
        if (void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
}
} // namespace vorn
