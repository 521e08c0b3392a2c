#pragma once
// Pieces shared by the test modules written straight against the VST3
// interfaces: text and interface-query helpers, class information and the
// module's exported entry points.
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <cstring>

namespace vorn::test::vst3
{
// Copies ASCII text into a VST3 UTF-16 string of `capacity` characters.
inline void copyText(Steinberg::char16* destination, int capacity, const char* source)
{
    int i = 0;
    for (; source[i] != 0 && i < capacity - 1; ++i)
        destination[i] = static_cast<Steinberg::char16>(source[i]);
    destination[i] = 0;
}

// One step of queryInterface: when `iid` names `Interface`, hands out `self`
// as it with a new reference.
template <typename Interface>
bool matches(const Steinberg::TUID iid, Steinberg::tresult& result, void** object, Interface* self)
{
    if (!Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid))
        return false;
    self->addRef();
    *object = self;
    result = Steinberg::kResultOk;
    return true;
}

// Class information of an audio processor class (PClassInfo or PClassInfo2).
template <typename Info>
void describeProcessorClass(Info& info, const Steinberg::TUID cid, const char* name)
{
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.cid, cid, sizeof(Steinberg::TUID));
    info.cardinality = Steinberg::PClassInfo::kManyInstances;
    std::strcpy(info.category, kVstAudioEffectClass);
    std::strcpy(info.name, name);
}
} // namespace vorn::test::vst3

// The module's exported functions, handing out the static factory `factory`.
#define VORN_EXPORT_MODULE(factory)                                                                                    \
    extern "C"                                                                                                         \
    {                                                                                                                  \
    SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() { return &(factory); }                 \
    SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return true; }                                                        \
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }                                                              \
    }
