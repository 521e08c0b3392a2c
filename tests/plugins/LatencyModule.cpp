// A VST3 module written straight against the VST3 interfaces with the habits
// of real products around latency and bus layouts. Classes, in this order:
//   "Vorn Late Latency"  stereo delay of 240 frames that reports its latency
//                        only once it has processed: 0 after every
//                        activation, 240 after its first `process` call (then
//                        it asks the host to restart for the latency). Its
//                        read-only parameter "Latency seen" (id 0) is set
//                        from `process` through the output parameter changes
//                        to the reported latency / 1000. A `process` call
//                        without a list for output parameter changes makes
//                        the first left output sample NaN.
//   "Vorn Latency Knob"  stereo delay whose latency follows its parameter
//                        "Latency" (id 0): round(value x 1000) frames, taken
//                        from the input parameter changes at the start of a
//                        block (then it asks the host to restart for the
//                        latency). Output frame t is input frame t - latency.
//   "Vorn Fixed Buses"   stereo main input and output that are not active by
//                        default, and a stereo aux output that is; refuses
//                        every setBusArrangements call, even with its own
//                        arrangements. Main output = 0.5 x main input, aux
//                        output = 1.
//   "Vorn Unread Arrangement"  stereo main input and output whose output
//                        arrangement cannot be read (getBusArrangement fails
//                        for it, as in products built with older frameworks;
//                        its bus information says two channels). Output =
//                        0.25 x input.
// Every object is its own edit controller.
#include "InterfaceModule.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vorn::test::vst3::CombinedComponent;
using vorn::test::vst3::copyText;
using vorn::test::vst3::matches;

namespace
{
enum class Kind { lateLatency, latencyKnob, fixedBuses, unreadArrangement };

struct ClassEntry
{
    Kind kind;
    const char* name;
    const char* subCategories;
    TUID cid;
};

const ClassEntry classes[] = {
    {Kind::lateLatency, "Vorn Late Latency", "Fx|Delay", INLINE_UID(0x566F726E, 0x4C617465, 0x6E637921, 0x00000001)},
    {Kind::latencyKnob, "Vorn Latency Knob", "Fx|Delay", INLINE_UID(0x566F726E, 0x4C617465, 0x6E637921, 0x00000002)},
    {Kind::fixedBuses, "Vorn Fixed Buses", "Fx", INLINE_UID(0x566F726E, 0x4C617465, 0x6E637921, 0x00000003)},
    {Kind::unreadArrangement, "Vorn Unread Arrangement", "Fx", INLINE_UID(0x566F726E, 0x4C617465, 0x6E637921, 0x00000004)},
};
constexpr int32 classCount = sizeof classes / sizeof classes[0];

constexpr int32 lateLatencyFrames = 240;
constexpr int32 ringFrames = 1024; // longer than any latency of these classes

class LatencyProcessor final : public CombinedComponent
{
public:
    explicit LatencyProcessor(const ClassEntry& c) : entry(c) {}
    ~LatencyProcessor()
    {
        if (handler != nullptr)
            handler->release();
    }

    int32 PLUGIN_API getBusCount(MediaType type, BusDirection direction) override
    {
        if (type != kAudio)
            return 0;
        return direction == kOutput && entry.kind == Kind::fixedBuses ? 2 : 1;
    }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection direction, int32 index, BusInfo& bus) override
    {
        if (index < 0 || index >= getBusCount(type, direction))
            return kInvalidArgument;
        bus.mediaType = type;
        bus.direction = direction;
        bus.channelCount = 2;
        bus.busType = index == 0 ? kMain : kAux;
        copyText(bus.name, 128, index == 0 ? (direction == kInput ? "Input" : "Output") : "Aux");
        // The fixed-bus class leaves its main buses off until a host turns them on.
        bus.flags = entry.kind == Kind::fixedBuses && index == 0 ? 0 : BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive(TBool state) override
    {
        if (state)
        {
            std::fill(ring.begin(), ring.end(), 0.0f);
            writeIndex = 0;
            if (entry.kind == Kind::lateLatency)
                reportedLatency = 0;
        }
        return kResultOk;
    }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override
    {
        if (entry.kind == Kind::fixedBuses)
            return kResultFalse;
        if (numIns != 1 || numOuts != 1 || inputs[0] != SpeakerArr::kStereo || outputs[0] != SpeakerArr::kStereo)
            return kResultFalse;
        return kResultTrue;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection direction, int32 index, SpeakerArrangement& arrangement) override
    {
        if (index < 0 || index >= getBusCount(kAudio, direction))
            return kInvalidArgument;
        if (entry.kind == Kind::unreadArrangement && direction == kOutput)
            return kResultFalse;
        arrangement = SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return static_cast<uint32>(reportedLatency.load()); }
    tresult PLUGIN_API setupProcessing(ProcessSetup&) override
    {
        ring.assign(2 * ringFrames, 0.0f);
        writeIndex = 0;
        return kResultOk;
    }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    tresult PLUGIN_API process(ProcessData& data) override
    {
        if (data.numSamples <= 0 || data.numOutputs < 1 || data.outputs[0].numChannels < 2)
            return kResultOk;
        if (ring.empty())
            return kResultFalse;
        switch (entry.kind)
        {
        case Kind::lateLatency:
            if (reportedLatency.exchange(lateLatencyFrames) != lateLatencyFrames)
                restartForLatency();
            delay(data, lateLatencyFrames);
            if (data.outputParameterChanges == nullptr)
                data.outputs[0].channelBuffers32[0][0] = std::numeric_limits<float>::quiet_NaN();
            else
                report(*data.outputParameterChanges, 0, lateLatencyFrames / 1000.0);
            break;
        case Kind::latencyKnob:
            if (const auto value = lastValueOf(data.inputParameterChanges, 0); value >= 0.0)
            {
                const auto frames = static_cast<int32>(std::lround(value * 1000.0));
                if (reportedLatency.exchange(frames) != frames)
                    restartForLatency();
            }
            delay(data, reportedLatency.load());
            break;
        case Kind::fixedBuses:
            for (int32 c = 0; c < 2; ++c)
            {
                const float* in = data.inputs[0].channelBuffers32[c];
                float* out = data.outputs[0].channelBuffers32[c];
                for (int32 i = 0; i < data.numSamples; ++i)
                    out[i] = 0.5f * in[i];
                if (data.numOutputs > 1)
                    std::fill(data.outputs[1].channelBuffers32[c], data.outputs[1].channelBuffers32[c] + data.numSamples,
                              1.0f);
            }
            break;
        case Kind::unreadArrangement:
            for (int32 c = 0; c < 2; ++c)
                for (int32 i = 0; i < data.numSamples; ++i)
                    data.outputs[0].channelBuffers32[c][i] = 0.25f * data.inputs[0].channelBuffers32[c][i];
            break;
        }
        return kResultOk;
    }

    // IEditController: "Latency seen" (read-only) or "Latency"; none for the bus classes.
    tresult PLUGIN_API setComponentState(IBStream*) override { return kResultOk; }
    int32 PLUGIN_API getParameterCount() override
    {
        return entry.kind == Kind::fixedBuses || entry.kind == Kind::unreadArrangement ? 0 : 1;
    }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (index != 0 || getParameterCount() == 0)
            return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = 0;
        const bool seen = entry.kind == Kind::lateLatency;
        copyText(info.title, 128, seen ? "Latency seen" : "Latency");
        copyText(info.shortTitle, 128, "Latency");
        copyText(info.units, 128, "");
        info.flags = seen ? ParameterInfo::kIsReadOnly : ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID, ParamValue value, String128 text) override
    {
        const auto frames = std::to_string(std::lround(value * 1000.0));
        copyText(text, 128, frames.c_str());
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override { return id == 0 ? controllerValue.load() : 0.0; }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override
    {
        if (id != 0 || getParameterCount() == 0)
            return kInvalidArgument;
        controllerValue = value;
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler* newHandler) override
    {
        if (newHandler != nullptr)
            newHandler->addRef();
        if (handler != nullptr)
            handler->release();
        handler = newHandler;
        return kResultOk;
    }
    IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

private:
    void restartForLatency()
    {
        if (handler != nullptr)
            handler->restartComponent(kLatencyChanged);
    }

    // Output frame t = input frame t - `latency`, both channels, in place.
    void delay(ProcessData& data, int32 latency)
    {
        for (int32 i = 0; i < data.numSamples; ++i)
        {
            for (int32 c = 0; c < 2; ++c)
            {
                float* line = ring.data() + c * ringFrames;
                line[writeIndex] = data.inputs[0].channelBuffers32[c][i];
                data.outputs[0].channelBuffers32[c][i] = line[(writeIndex - latency + ringFrames) % ringFrames];
            }
            writeIndex = (writeIndex + 1) % ringFrames;
        }
    }

    // The last value of parameter `id` among the block's changes, or -1.
    static double lastValueOf(IParameterChanges* changes, ParamID id)
    {
        if (changes == nullptr)
            return -1.0;
        for (int32 q = 0; q < changes->getParameterCount(); ++q)
        {
            auto* queue = changes->getParameterData(q);
            if (queue == nullptr || queue->getParameterId() != id || queue->getPointCount() < 1)
                continue;
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk)
                return value;
        }
        return -1.0;
    }

    static void report(IParameterChanges& changes, ParamID id, ParamValue value)
    {
        int32 index = 0;
        if (auto* queue = changes.addParameterData(id, index))
            queue->addPoint(0, value, index);
    }

    const ClassEntry& entry;
    IComponentHandler* handler = nullptr;
    std::atomic<int32> reportedLatency{0};
    std::atomic<double> controllerValue{0.0};
    std::vector<float> ring;
    int32 writeIndex = 0;
};

vorn::test::vst3::TableFactory<ClassEntry, LatencyProcessor, classCount> factory(classes);
} // namespace

VORN_EXPORT_MODULE(factory)
