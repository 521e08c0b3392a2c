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
using vorn::test::vst3::CombinedComponent;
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

class UnicodeGain final : public CombinedComponent
{
public:
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection direction, int32 index, BusInfo& bus) override
    {
        if (type != kAudio || index != 0)
            return kInvalidArgument;
        bus.mediaType = type;
        bus.direction = direction;
        bus.channelCount = 2;
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        copyText(bus.name, 128, direction == kInput ? "Input" : "Output");
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }

    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override
    {
        return numIns == 1 && numOuts == 1 && inputs[0] == SpeakerArr::kStereo && outputs[0] == SpeakerArr::kStereo
                   ? kResultTrue
                   : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection, int32 index, SpeakerArrangement& arrangement) override
    {
        if (index != 0)
            return kInvalidArgument;
        arrangement = SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }
    tresult PLUGIN_API process(ProcessData& data) override
    {
        if (data.numInputs < 1 || data.numOutputs < 1)
            return kResultOk;
        for (int32 c = 0; c < 2; ++c)
            for (int32 i = 0; i < data.numSamples; ++i)
                data.outputs[0].channelBuffers32[c][i] = 0.25f * data.inputs[0].channelBuffers32[c][i];
        return kResultOk;
    }

    tresult PLUGIN_API setComponentState(IBStream*) override { return kResultOk; }
    int32 PLUGIN_API getParameterCount() override { return 0; }
    tresult PLUGIN_API getParameterInfo(int32, ParameterInfo&) override { return kInvalidArgument; }
    tresult PLUGIN_API getParamStringByValue(ParamID, ParamValue, String128) override { return kInvalidArgument; }
    tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override { return kInvalidArgument; }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API getParamNormalized(ParamID) override { return 0.0; }
    tresult PLUGIN_API setParamNormalized(ParamID, ParamValue) override { return kInvalidArgument; }
    tresult PLUGIN_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

private:
};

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
        auto* processor = new UnicodeGain();
        const auto result = processor->queryInterface(iid, object);
        processor->release();
        return result;
    }
};

Factory factory;
} // namespace

VORN_EXPORT_MODULE(factory)
