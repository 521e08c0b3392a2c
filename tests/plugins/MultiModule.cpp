// A VST3 module written straight against the VST3 interfaces, without the
// framework's plug-in wrapper. It holds three effect classes, in this order:
//   "Vorn Multi Gain"   output = input * "Gain" (one parameter, default 0.5)
//   "Vorn Multi Invert" output = -input
//   "Vorn Multi Swap"   left and right exchanged
// Each object is its own edit controller (single-component plug-in).
// Faults for hosts to report, switched on by environment variables:
//   VORN_MULTI_CREATE_LIMIT=n   the factory creates at most n objects per process
//                               (scanning takes one per class, so 3 lets the module
//                               be scanned but not instantiated)
//   VORN_MULTI_CRASH_LIMIT=n    like the create limit, but the next creation
//                               stores through a null pointer (SIGSEGV) instead
//   VORN_MULTI_COUNT_FILE=path  the limits count in this file instead of in the
//                               module's memory, so the count survives a host
//                               unloading the module after its scan and loading
//                               it again (JUCE 8 does); every process given the
//                               file shares the count
//   VORN_MULTI_NO_INPUT         no audio input bus
//   VORN_MULTI_NO_OUTPUT        no audio output bus
//   VORN_MULTI_NAN_PARAMETER    "Gain" reports NaN as its value
#include "../support/DeliberateCrash.h"
#include "InterfaceModule.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vorn::test::vst3::CombinedComponent;
using vorn::test::vst3::copyText;
using vorn::test::vst3::matches;

namespace
{
// The kind is fixed when the factory creates an object and picks the formula in `process`; it also
// decides whether the object exposes the one parameter, which `gain` alone does. A new value needs
// an entry in `classes`, a case in `process` and a higher class count in `Factory`.
enum class Kind { gain, invert, swap };

struct ClassEntry
{
    Kind kind;
    const char* name;
    TUID cid;
};

// The position here is the index that `getClassInfo` takes, while `createInstance` searches by
// cid, so reordering entries changes the listing but not which object a cid yields.
const ClassEntry classes[] = {
    {Kind::gain, "Vorn Multi Gain", INLINE_UID(0x566F726E, 0x4D756C74, 0x69476169, 0x6E000001)},
    {Kind::invert, "Vorn Multi Invert", INLINE_UID(0x566F726E, 0x4D756C74, 0x69496E76, 0x65720002)},
    {Kind::swap, "Vorn Multi Swap", INLINE_UID(0x566F726E, 0x4D756C74, 0x69537761, 0x70000003)},
};

// Component, processor and controller are one object, so `gain` is shared directly: a value set
// through the controller methods, a state stream or a block's parameter changes is the one
// `process` multiplies by.
class MultiProcessor final : public CombinedComponent
{
public:
    explicit MultiProcessor(Kind k) : kind(k) {}

    int32 PLUGIN_API getBusCount(MediaType type, BusDirection direction) override
    {
        // The environment is read on every call, so `getBusInfo` and `setBusArrangements`, which
        // both ask here, follow its current setting. Types other than audio have no buses whatever
        // the variables say.
        const char* absent = direction == kInput ? "VORN_MULTI_NO_INPUT" : "VORN_MULTI_NO_OUTPUT";
        return type == kAudio && std::getenv(absent) == nullptr ? 1 : 0;
    }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection direction, int32 index, BusInfo& bus) override
    {
        if (index >= getBusCount(type, direction))
            return kInvalidArgument;
        // `getBusCount` gives 0 for other media types, so a request for index 0 gets this far for
        // audio only.
        bus.mediaType = kAudio;
        bus.direction = direction;
        bus.channelCount = 2;
        copyText(bus.name, 128, direction == kInput ? "Input" : "Output");
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
    tresult PLUGIN_API setState(IBStream* state) override { return readGain(state); }
    tresult PLUGIN_API getState(IBStream* state) override
    {
        // The state is the bare 4 bytes of one float, without header or version. `readGain`
        // expects exactly this size, so the two must change together.
        const float value = static_cast<float>(gain);
        return state != nullptr && state->write(const_cast<float*>(&value), sizeof value) == kResultOk ? kResultOk
                                                                                                      : kResultFalse;
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override
    {
        // The output count must equal what `getBusCount` reports, so with the output bus switched
        // off only 0 outputs pass. Testing for 0 first keeps `outputs[0]` from being read when
        // there is no entry.
        const bool stereoOut = numOuts == getBusCount(kAudio, kOutput) && (numOuts == 0 || outputs[0] == SpeakerArr::kStereo);
        // The input side accepts no bus or one stereo bus without asking `getBusCount`; two inputs
        // or a mono input are turned down.
        const bool stereoIn = numIns == 0 || (numIns == 1 && inputs[0] == SpeakerArr::kStereo);
        return stereoOut && stereoIn ? kResultTrue : kResultFalse;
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
        // Changes are taken before the check for outputs, so a call that carries parameters but no
        // audio buffers still updates the gain.
        readParameterChanges(data.inputParameterChanges);
        if (data.numOutputs < 1 || data.outputs[0].numChannels < 2)
            return kResultOk;
        float** out = data.outputs[0].channelBuffers32;
        // A missing or mono input leaves this null, and the loop then reads silence instead of
        // touching absent channels.
        float* const* in = data.numInputs > 0 && data.inputs[0].numChannels >= 2 ? data.inputs[0].channelBuffers32 : nullptr;
        for (int32 i = 0; i < data.numSamples; ++i)
        {
            // Both samples are copied before either output is written. A host may pass the same
            // buffers for input and output, and swapping would otherwise read back a channel it
            // had just overwritten.
            const float left = in != nullptr ? in[0][i] : 0.0f;
            const float right = in != nullptr ? in[1][i] : 0.0f;
            switch (kind)
            {
            case Kind::gain:
                // The gain is loaded anew for every sample, so a `setParamNormalized` call from
                // another thread can take effect in the middle of a block.
                out[0][i] = left * static_cast<float>(gain);
                out[1][i] = right * static_cast<float>(gain);
                break;
            case Kind::invert:
                out[0][i] = -left;
                out[1][i] = -right;
                break;
            case Kind::swap:
                out[0][i] = right;
                out[1][i] = left;
                break;
            }
        }
        return kResultOk;
    }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override { return readGain(state); }
    int32 PLUGIN_API getParameterCount() override { return kind == Kind::gain ? 1 : 0; }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (kind != Kind::gain || index != 0)
            return kInvalidArgument;
        // Zeroing first gives the fields not set below a defined value.
        std::memset(&info, 0, sizeof info);
        info.id = 0;
        copyText(info.title, 128, "Gain");
        copyText(info.shortTitle, 128, "Gain");
        copyText(info.units, 128, "x");
        // In VST3 a step count of 0 means a continuous parameter.
        info.stepCount = 0;
        // Must match the initial value of `gain`, or a fresh object would differ from its
        // advertised default.
        info.defaultNormalizedValue = 0.5;
        info.unitId = 0; // the root unit
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID, ParamValue value, String128 text) override
    {
        char buffer[32];
        // Three decimals, so 0.5 is shown as "0.500"; the size argument keeps longer text within
        // the buffer.
        std::snprintf(buffer, sizeof buffer, "%.3f", value);
        copyText(text, 128, buffer);
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    // Plain and normalized values are the same here: the normalized 0 to 1 is itself the factor
    // applied to the samples.
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override
    {
        // Checked before the id, so with the variable set every id of every class reads as NaN.
        // The stored gain is untouched and audio goes on using it.
        if (std::getenv("VORN_MULTI_NAN_PARAMETER") != nullptr)
            return std::numeric_limits<double>::quiet_NaN();
        return id == 0 ? gain.load() : 0.0;
    }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override
    {
        if (kind != Kind::gain || id != 0)
            return kInvalidArgument;
        gain = value;
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

private:
    // Serves both `setState` and `setComponentState`, as one object plays both roles. A null
    // stream, a failed read or fewer than 4 bytes returns kResultFalse and leaves the gain alone.
    tresult readGain(IBStream* state)
    {
        float value = 0.0f;
        int32 read = 0;
        if (state == nullptr || state->read(&value, sizeof value, &read) != kResultOk || read != sizeof value)
            return kResultFalse;
        // A value outside 0 to 1 is ignored, yet the call still succeeds. NaN fails both
        // comparisons and is ignored too.
        if (value >= 0.0f && value <= 1.0f)
            gain = value;
        return kResultOk;
    }

    // Takes the last point of parameter 0 and disregards its offset, so one value holds from the
    // start of the block: points of 0.2 at frame 0 and 0.8 at frame 100 give 0.8 throughout,
    // unless the controller side sets another meanwhile.
    void readParameterChanges(IParameterChanges* changes)
    {
        if (changes == nullptr)
            return;
        for (int32 i = 0; i < changes->getParameterCount(); ++i)
        {
            auto* queue = changes->getParameterData(i);
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue != nullptr && queue->getParameterId() == 0 && queue->getPointCount() > 0
                && queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk)
                gain = value;
        }
    }

    const Kind kind;
    // Atomic because hosts call `process` and the controller methods from different threads.
    std::atomic<double> gain{0.5};
};

// Lists the classes from `classes` and creates their objects, counting creations so that the
// limits can trip. The count is read first, then tested against both limits, and stored only if
// neither stops the call.
class Factory final : public IPluginFactory
{
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override
    {
        tresult result = kNoInterface;
        *object = nullptr;
        if (matches<IPluginFactory>(iid, result, object, this) || matches<FUnknown>(iid, result, object, this))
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
        std::strcpy(info->url, "");
        std::strcpy(info->email, "");
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    // This number and the bound in `getClassInfo` must both equal the number of entries in
    // `classes`.
    int32 PLUGIN_API countClasses() override { return 3; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index < 0 || index >= 3)
            return kInvalidArgument;
        vorn::test::vst3::describeProcessorClass(*info, classes[index].cid, classes[index].name);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** object) override
    {
        *object = nullptr;
        const int created = createdSoFar();
        // With a limit of 3, creations that find counts of 0, 1 and 2 go ahead, and the fourth
        // finds 3 and is refused. Text that is not a number reads as 0 and refuses the first one.
        // This test comes before the crash test, so when both limits are reached the refusal wins.
        if (const char* limit = std::getenv("VORN_MULTI_CREATE_LIMIT"); limit != nullptr && created >= std::atoi(limit))
            return kResultFalse;
        if (const char* limit = std::getenv("VORN_MULTI_CRASH_LIMIT"); limit != nullptr && created >= std::atoi(limit))
            vorn::test::crashBySegfault();
        // Stored after both tests, so a refused or crashing attempt does not raise the count. With
        // a count file, a later process therefore meets the same limit again.
        countCreation(created + 1);
        for (const auto& entry : classes)
            if (FUnknownPrivate::iidEqual(cid, entry.cid))
            {
                auto* processor = new MultiProcessor(entry.kind);
                const auto result = processor->queryInterface(iid, object);
                // Gives up the reference held since `new`. After a successful query the caller's
                // reference keeps the object alive; after a failed one nothing else holds it.
                processor->release();
                return result;
            }
        return kNoInterface;
    }

private:
    // With a count file set, the file alone decides. One that is missing, cannot be opened or does
    // not start with a number counts as 0, which is how a first run begins.
    int createdSoFar() const
    {
        const char* path = std::getenv("VORN_MULTI_COUNT_FILE");
        if (path == nullptr)
            return createdInMemory;
        int count = 0;
        if (std::FILE* file = std::fopen(path, "r"))
        {
            if (std::fscanf(file, "%d", &count) != 1)
                count = 0;
            std::fclose(file);
        }
        return count;
    }

    void countCreation(int count)
    {
        // The memory count is kept up even when a file is in use, and the file is rewritten whole
        // with the new number.
        createdInMemory = count;
        if (const char* path = std::getenv("VORN_MULTI_COUNT_FILE"))
            if (std::FILE* file = std::fopen(path, "w"))
            {
                std::fprintf(file, "%d\n", count);
                std::fclose(file);
            }
    }

    // Lives in the static factory, so it covers all three classes together and starts from 0 when
    // the module is loaded afresh.
    int createdInMemory = 0;
};

Factory factory;
} // namespace

VORN_EXPORT_MODULE(factory)
