/*
 * Supplies what a small VST3 test module needs around its own signal processing. The host obtains
 * the static `TableFactory` through the exported `GetPluginFactory`, reads the class list and
 * calls `createInstance`, which builds a processor from the matching table row and hands it over
 * through `queryInterface`. `CombinedComponent` keeps the reference count and answers for
 * component, processor and controller on one object, which deletes itself when the last reference
 * goes. `StereoGain` completes it with a fixed gain, and a module may derive a class of its own
 * instead. The table must outlive the factory and the processors that refer to it.
 */
#pragma once
// Pieces shared by the test modules written straight against the VST3
// interfaces: text and interface-query helpers, the combined component,
// class information and the module's exported entry points.
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <atomic>
#include <cstring>

namespace vorn::test::vst3
{
// Copies ASCII text into a VST3 UTF-16 string of `capacity` characters.
inline void copyText(Steinberg::char16* destination, int capacity, const char* source)
{
    // Stops one short of `capacity` to leave room for the terminator, so 128 holds at most 127
    // characters and longer text is cut. `capacity` must be at least 1, since the terminator is
    // written even for empty text. Each byte becomes one UTF-16 unit, which is right for ASCII
    // alone.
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
    // A mismatch leaves `result` and `object` as they were, so callers can chain several calls
    // with `||` and stop at the first match.
    if (!Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid))
        return false;
    // The caller receives a reference it must release. The assignment below stores an `Interface`
    // pointer, not the address of the whole object: with several base classes the two can differ,
    // and the caller will use the `void*` as exactly that interface.
    self->addRef();
    *object = self;
    result = Steinberg::kResultOk;
    return true;
}

// What each test module's class is: the component, its processor and its
// controller in one object with counted references (as the simplest real
// plug-ins are). A class may refuse to be its own controller.
class CombinedComponent : public Steinberg::Vst::IComponent,
                          public Steinberg::Vst::IAudioProcessor,
                          public Steinberg::Vst::IEditController
{
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override
    {
        using namespace Steinberg;
        // Filled in by `matches` on success. The output pointer is cleared as well, so a refused
        // query leaves the caller with null.
        tresult result = kNoInterface;
        *object = nullptr;
        // These two bases are reached along more than one path, as the component and the
        // controller both derive from `IPluginBase`, so a plain conversion of `this` would be
        // ambiguous. Going through `IComponent` settles it and gives the same `FUnknown` pointer
        // each time, which callers may compare for identity.
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid))
        {
            addRef();
            *object = static_cast<Vst::IComponent*>(this);
            return kResultOk;
        }
        if (matches<Vst::IComponent>(iid, result, object, this) || matches<Vst::IAudioProcessor>(iid, result, object, this))
            return result;
        // With `isOwnController` false the query falls through to `kNoInterface`, although the
        // object still has the controller methods.
        if (isOwnController() && matches<Vst::IEditController>(iid, result, object, this))
            return result;
        return kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        // The new count is kept in a local because `references` no longer exists after `delete
        // this`. The atomic decrement gives each caller its own value, so just one of them sees 0
        // and deletes.
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    // IPluginBase (shared by the component and controller sides)
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API terminate() override { return Steinberg::kResultOk; }

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode) override { return Steinberg::kResultOk; }

protected:
    // Virtual, so that `delete this` in `release` destroys the derived object; protected, so that
    // outside code cannot delete through this base.
    virtual ~CombinedComponent() = default;
    // Override to return false for a component without a controller; `queryInterface` asks on each
    // controller query.
    virtual bool isOwnController() const { return true; }

private:
    // Starts at 1, the reference held by whoever called `new`, who must give it up with `release`.
    std::atomic<Steinberg::uint32> references { 1 };
};

// The plainest processor: one stereo main bus each way, output = `gain` x
// input, no parameters, no state, no editor; its own edit controller.
class StereoGain : public CombinedComponent
{
public:
    explicit StereoGain(float gain) : gain(gain) {}

    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection) override
    {
        // Direction does not matter: one audio bus each way and no event buses.
        return type == Steinberg::Vst::kAudio ? 1 : 0;
    }
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection direction,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override
    {
        // Agrees with `getBusCount`: audio bus 0 is the one valid choice.
        if (type != Steinberg::Vst::kAudio || index != 0)
            return Steinberg::kInvalidArgument;
        bus.mediaType = type;
        bus.direction = direction;
        bus.channelCount = 2;
        bus.busType = Steinberg::Vst::kMain;
        bus.flags = Steinberg::Vst::BusInfo::kDefaultActive;
        copyText(bus.name, 128, direction == Steinberg::Vst::kInput ? "Input" : "Output");
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo&, Steinberg::Vst::RoutingInfo&) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, Steinberg::int32,
                                              Steinberg::TBool) override
    {
        // Activation is acknowledged but not recorded; `process` goes by the bus counts it is
        // given.
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) override { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override
    {
        using Steinberg::Vst::SpeakerArr::kStereo;
        // The counts are tested first, and `&&` stops there on a mismatch, so element 0 is read
        // just when the host passed one arrangement each way. Nothing is stored, because stereo is
        // already what `getBusArrangement` reports.
        return numIns == 1 && numOuts == 1 && inputs[0] == kStereo && outputs[0] == kStereo ? Steinberg::kResultTrue
                                                                                             : Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arrangement) override
    {
        if (index != 0)
            return Steinberg::kInvalidArgument;
        arrangement = Steinberg::Vst::SpeakerArr::kStereo;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 size) override
    {
        // `process` reads and writes `channelBuffers32`, so 32-bit samples are the one format
        // offered.
        return size == Steinberg::Vst::kSample32 ? Steinberg::kResultTrue : Steinberg::kResultFalse;
    }
    Steinberg::uint32 PLUGIN_API getLatencySamples() override { return 0; }
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup&) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool) override { return Steinberg::kResultOk; }
    Steinberg::uint32 PLUGIN_API getTailSamples() override { return 0; }
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override
    {
        // Without a bus on either side there is nothing to scale; the call still succeeds and
        // writes nothing.
        if (data.numInputs < 1 || data.numOutputs < 1)
            return Steinberg::kResultOk;
        // Counts on both buses having two channels, as `setBusArrangements` demands. Each sample
        // is read before its own slot is written, so input and output may share buffers. With a
        // gain of 0.5, an input of 0.8 gives 0.4.
        for (Steinberg::int32 c = 0; c < 2; ++c)
            for (Steinberg::int32 i = 0; i < data.numSamples; ++i)
                data.outputs[0].channelBuffers32[c][i] = gain * data.inputs[0].channelBuffers32[c][i];
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream*) override { return Steinberg::kResultOk; }
    // With a count of 0 no parameter index or id is valid, so the lookups below refuse their
    // arguments and the two conversions return the value unchanged.
    Steinberg::int32 PLUGIN_API getParameterCount() override { return 0; }
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32, Steinberg::Vst::ParameterInfo&) override
    {
        return Steinberg::kInvalidArgument;
    }
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue,
                                                        Steinberg::Vst::String128) override
    {
        return Steinberg::kInvalidArgument;
    }
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID, Steinberg::Vst::TChar*,
                                                        Steinberg::Vst::ParamValue&) override
    {
        return Steinberg::kInvalidArgument;
    }
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID,
                                                                Steinberg::Vst::ParamValue value) override
    {
        return value;
    }
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID,
                                                                Steinberg::Vst::ParamValue value) override
    {
        return value;
    }
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID) override { return 0.0; }
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override
    {
        return Steinberg::kInvalidArgument;
    }
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler*) override
    {
        return Steinberg::kResultOk;
    }
    // Null tells the host that there is no editor.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString) override { return nullptr; }

private:
    // Set once at construction and not exposed to the host as a parameter, so `process` reads it
    // without synchronisation.
    const float gain;
};

// Class information of an audio processor class (PClassInfo or PClassInfo2).
template <typename Info>
void describeProcessorClass(Info& info, const Steinberg::TUID cid, const char* name)
{
    // Clearing first leaves the fields not set here at zero, including those that `PClassInfo2`
    // has beyond `PClassInfo`. The template serves both because they share the member names used
    // below.
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.cid, cid, sizeof(Steinberg::TUID));
    info.cardinality = Steinberg::PClassInfo::kManyInstances;
    std::strcpy(info.category, kVstAudioEffectClass);
    // `strcpy` takes no length, so a table name must fit the structure's field with its
    // terminator.
    std::strcpy(info.name, name);
}

// The factory of a module whose classes are listed in a table: each `Entry`
// has `cid`, `name` and `subCategories`, and `Processor` is made from its
// entry holding one reference of its own.
template <typename Entry, typename Processor, Steinberg::int32 classCount>
class TableFactory final : public Steinberg::IPluginFactory2
{
public:
    // Taking the table as a reference to an array of `classCount` entries makes a wrong count a
    // compile error. The rows are not copied.
    explicit TableFactory(const Entry (&table)[classCount]) : classes(table) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override
    {
        // No reference is really counted for the factory: `matches` calls `addRef`, which here
        // just returns 1.
        Steinberg::tresult result = Steinberg::kNoInterface;
        *object = nullptr;
        if (matches<Steinberg::IPluginFactory2>(iid, result, object, this)
            || matches<Steinberg::IPluginFactory>(iid, result, object, this)
            || matches<Steinberg::FUnknown>(iid, result, object, this))
            return result;
        return Steinberg::kNoInterface;
    }
    // The factory is a static object: reference counts do not own it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override
    {
        std::memset(info, 0, sizeof *info);
        std::strcpy(info->vendor, "Vorn Tests");
        info->flags = Steinberg::PFactoryInfo::kUnicode;
        return Steinberg::kResultOk;
    }
    Steinberg::int32 PLUGIN_API countClasses() override { return classCount; }
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override
    {
        // Valid indexes run from 0 to `classCount` - 1, so a table of five rows accepts 0 to 4.
        if (index < 0 || index >= classCount)
            return Steinberg::kInvalidArgument;
        describeProcessorClass(*info, classes[index].cid, classes[index].name);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override
    {
        if (index < 0 || index >= classCount)
            return Steinberg::kInvalidArgument;
        // Has to come before the copies below, because it zeroes the whole structure and would
        // erase them.
        describeProcessorClass(*info, classes[index].cid, classes[index].name);
        std::strcpy(info->subCategories, classes[index].subCategories);
        std::strcpy(info->vendor, "Vorn Tests");
        std::strcpy(info->version, "1.0.0");
        std::strcpy(info->sdkVersion, "VST 3.7");
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** object) override
    {
        *object = nullptr;
        // Compares ids row by row and builds from the first match. An unknown class id leaves the
        // loop with `*object` still null.
        for (const auto& entry : classes)
            if (Steinberg::FUnknownPrivate::iidEqual(cid, entry.cid))
            {
                // The processor starts with one reference. A successful query raises the count to
                // 2 and `release` brings it back to 1, now the host's. If the query is refused,
                // `release` takes it from 1 to 0 and the object deletes itself, so nothing leaks.
                auto* processor = new Processor(entry);
                const auto result = processor->queryInterface(iid, object);
                // Must follow the query: released earlier, the object would be gone before an
                // interface could be asked for.
                processor->release();
                return result;
            }
        return Steinberg::kNoInterface;
    }

private:
    // Refers to the caller's table, so that table must live at least as long as the factory.
    const Entry (&classes)[classCount];
};
} // namespace vorn::test::vst3

// The module's exported functions, handing out the static factory `factory`.
#define VORN_EXPORT_MODULE(factory)                                                                                    \
    extern "C"                                                                                                         \
    {                                                                                                                  \
    SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() { return &(factory); }                 \
    SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return true; }                                                        \
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }                                                              \
    }
