#include "hosting/EditControllerCheck.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#pragma GCC diagnostic pop

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstring>
#include <stdexcept>

namespace vorn
{
namespace
{
using namespace Steinberg;

// Interface ids spelled out, so that this file does not need the VST3
// hosting's definitions at link time.
const TUID componentId = INLINE_UID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
const TUID editControllerId = INLINE_UID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

// The shared object of a module as the framework loads it: a bundle holds it
// under Contents/<machine>-linux/, a plain .vst3 file is the object itself.
juce::File moduleBinary(const juce::File& module)
{
    if (!module.isDirectory())
        return module;
    utsname machine{};
    uname(&machine);
    return module.getChildFile("Contents")
        .getChildFile(juce::String(machine.machine) + "-linux")
        .getChildFile(module.getFileNameWithoutExtension() + ".so");
}

// Releases a counted VST3 object on every exit.
template <typename Interface>
struct Counted
{
    ~Counted()
    {
        if (object != nullptr)
            object->release();
    }
    Interface* object = nullptr;
};

// Whether the factory can make an edit controller for the class `cid`, the
// way the framework looks for one: the component itself, the controller class
// it names, or any controller class in the module.
bool hasEditController(IPluginFactory& factory, const char* cid)
{
    PClassInfo info{};
    for (int32 i = 0; i < factory.countClasses(); ++i)
        if (factory.getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstComponentControllerClass) == 0)
            return true;

    Counted<Vst::IComponent> component;
    if (factory.createInstance(cid, componentId, reinterpret_cast<void**>(&component.object)) != kResultOk
        || component.object == nullptr)
        return true; // cannot tell; the framework reports its own failure

    Counted<FUnknown> controller;
    if (component.object->queryInterface(editControllerId, reinterpret_cast<void**>(&controller.object)) == kResultOk
        && controller.object != nullptr)
        return true;

    TUID controllerClass{};
    const auto named = [&] {
        for (const auto byte : controllerClass)
            if (byte != 0)
                return true;
        return false;
    };
    return component.object->getControllerClassId(controllerClass) == kResultTrue && named()
           && factory.createInstance(controllerClass, editControllerId, reinterpret_cast<void**>(&controller.object))
                  == kResultOk
           && controller.object != nullptr;
}

// The module's shared object, opened for the check. A module the framework
// still holds from its scan (JUCE 7) is only referenced, so its entry
// function is not called twice; one the framework has unloaded after the scan
// (JUCE 8) is loaded with the module entry and exit calls the VST3 interfaces
// ask of a host.
class OpenModule
{
public:
    explicit OpenModule(const juce::File& binary)
    {
        const auto path = binary.getFullPathName();
        library = dlopen(path.toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (library != nullptr)
            return;
        library = dlopen(path.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;
        using Entry = bool (*)(void*);
        const auto entry = reinterpret_cast<Entry>(dlsym(library, "ModuleEntry"));
        moduleExit = reinterpret_cast<Exit>(dlsym(library, "ModuleExit"));
        if (entry != nullptr && !entry(library))
        {
            moduleExit = nullptr;
            dlclose(library);
            library = nullptr;
        }
    }

    ~OpenModule()
    {
        if (library == nullptr)
            return;
        if (moduleExit != nullptr)
            moduleExit();
        dlclose(library);
    }

    OpenModule(const OpenModule&) = delete;
    OpenModule& operator=(const OpenModule&) = delete;

    IPluginFactory* factory() const
    {
        using GetFactory = IPluginFactory*(PLUGIN_API*)();
        const auto getFactory = library != nullptr ? reinterpret_cast<GetFactory>(dlsym(library, "GetPluginFactory")) : nullptr;
        return getFactory != nullptr ? getFactory() : nullptr;
    }

private:
    using Exit = bool (*)();
    void* library = nullptr;
    Exit moduleExit = nullptr;
};
} // namespace

void requireEditController(const juce::PluginDescription& description)
{
    bool refused = false;
    {
        const OpenModule module(moduleBinary(juce::File(description.fileOrIdentifier)));
        Counted<IPluginFactory> factory;
        factory.object = module.factory();
        if (factory.object != nullptr)
        {
            PClassInfo info{};
            for (int32 i = 0; i < factory.object->countClasses(); ++i)
                if (factory.object->getClassInfo(i, &info) == kResultOk
                    && std::strcmp(info.category, kVstAudioEffectClass) == 0
                    && juce::String::fromUTF8(info.name).trim() == description.name)
                {
                    refused = !hasEditController(*factory.object, info.cid);
                    break;
                }
        }
    }
    if (refused)
        throw std::runtime_error("VST3 instance creation failed: plug-in class has no edit controller");
}
} // namespace vorn
