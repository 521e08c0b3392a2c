// A VST3 module that registers its one class in Unicode only, as the SDK
// allows: getClassInfo and getClassInfo2 refuse, and only
// IPluginFactory3::getClassInfoUnicode describes the class, whose name is not
// ASCII ("Vorn Ünicode Gain ½"). The class: stereo main input and output,
// output = 0.25 x input; no parameters, no state; its own edit controller.
#include "InterfaceModule.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <atomic>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vorn::test::vst3::copyText;
using vorn::test::vst3::matches;

namespace
{
const TUID classId = INLINE_UID(0x566F726E, 0x556E6963, 0x6F646521, 0x00000001);
// "Vorn Ünicode Gain ½" in UTF-16.
const char16 className[] = {'V', 'o', 'r', 'n', ' ', 0x00DC, 'n', 'i', 'c', 'o', 'd', 'e', ' ', 'G', 'a', 'i', 'n', ' ', 0x00BD, 0};

void copyWide(char16* destination, int capacity, const char16* source)
{
    int i = 0;
    for (; source[i] != 0 && i < capacity - 1; ++i)
        destination[i] = source[i];
    destination[i] = 0;
}

class Factory final : public IPluginFactory3
{
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override
    {
        tresult result = kNoInterface;
        *object = nullptr;
        if (matches<IPluginFactory3>(iid, result, object, this) || matches<IPluginFactory2>(iid, result, object, this)
            || matches<IPluginFactory>(iid, result, object, this) || matches<FUnknown>(iid, result, object, this))
            return result;
        return kNoInterface;
    }
    // The factory is a static object: reference counts do not own it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        std::memset(info, 0, sizeof *info);
        std::strcpy(info->vendor, "Vorn Tests");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    // The class has no ASCII description.
    tresult PLUGIN_API getClassInfo(int32, PClassInfo*) override { return kResultFalse; }
    tresult PLUGIN_API getClassInfo2(int32, PClassInfo2*) override { return kResultFalse; }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (index != 0)
            return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, classId, sizeof(TUID));
        info->cardinality = PClassInfo::kManyInstances;
        std::strcpy(info->category, kVstAudioEffectClass);
        copyWide(info->name, PClassInfo::kNameSize, className);
        std::strcpy(info->subCategories, "Fx");
        copyText(info->vendor, PClassInfo2::kVendorSize, "Vorn Tests");
        copyText(info->version, PClassInfo2::kVersionSize, "1.0.0");
        copyText(info->sdkVersion, PClassInfo2::kVersionSize, "VST 3.7");
        return kResultOk;
    }
    tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** object) override
    {
        *object = nullptr;
        if (!FUnknownPrivate::iidEqual(cid, classId))
            return kNoInterface;
        auto* processor = new vorn::test::vst3::StereoGain(0.25f);
        const auto result = processor->queryInterface(iid, object);
        processor->release();
        return result;
    }
};

Factory factory;
} // namespace

VORN_EXPORT_MODULE(factory)
