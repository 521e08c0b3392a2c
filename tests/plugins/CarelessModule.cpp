// A VST3 module written straight against the VST3 interfaces that behaves the
// way careless plug-ins do: it reads every input channel and writes every
// output channel of every bus, active or not, without looking at pointers,
// activation or silence flags. A host that hands an inactive bus over with
// null channel pointers crashes in `process`. Classes, in this order:
//   "Vorn Careless Synth"         "Fx|Instrument": stereo main input, stereo
//                                 side-chain, stereo main and aux outputs, MIDI
//                                 in; every output = sum of all inputs + the
//                                 last note-on velocity (0 after a note-off)
//   "Vorn Careless Sidechain"     effect: stereo main input and side-chain,
//                                 stereo main and two aux outputs; main output
//                                 = main input + side-chain, aux = main input
//   "Vorn Careless Mono Pan"      effect, mono in, stereo out only:
//                                 left = 0.75 x, right = -0.5 x
//   "Vorn Careless Mono Delay"    effect, mono in, mono out only, latency 64:
//                                 y[n] = 0.5 x[n - 64]
//   "Vorn Careless No Controller" stereo pass-through with no edit controller
//                                 anywhere (the module has no controller class)
// The other objects are their own edit controllers, with no parameters.
#include "InterfaceModule.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vorn::test::vst3::CombinedComponent;
using vorn::test::vst3::copyText;
using vorn::test::vst3::matches;

namespace
{
// Selects the routine that `process` runs; `noController` also makes `isOwnController` answer
// false.
enum class Kind { synth, sidechain, monoPan, monoDelay, noController };

struct BusShape
{
    const char* name;
    SpeakerArrangement arrangement;
    BusType type;
};

// One row of the class table. `TableFactory` reads `cid`, `name` and `subCategories` by those
// names; the other fields shape the `CarelessProcessor` made from the row.
struct ClassEntry
{
    Kind kind;
    const char* name;
    const char* subCategories;
    TUID cid;
    std::vector<BusShape> inputs;
    std::vector<BusShape> outputs;
    // True gives the class one event input bus.
    bool midi;
    // In samples, and used twice: reported to the host and taken as the length of the delay line,
    // so the two stay equal.
    uint32 latency;
};

// A row's position is the index the host passes to `getClassInfo`. Ids must differ, because
// `createInstance` takes the first row that matches; here the last word runs from 1 to 5.
// Processors keep a reference to their row, so the table has to outlive them.
const ClassEntry classes[] = {
    {Kind::synth, "Vorn Careless Synth", "Fx|Instrument",
     INLINE_UID(0x566F726E, 0x43617265, 0x6C657373, 0x00000001),
     {{"Input", SpeakerArr::kStereo, kMain}, {"Side", SpeakerArr::kStereo, kAux}},
     {{"Output", SpeakerArr::kStereo, kMain}, {"Aux", SpeakerArr::kStereo, kAux}}, true, 0},
    {Kind::sidechain, "Vorn Careless Sidechain", "Fx|Dynamics",
     INLINE_UID(0x566F726E, 0x43617265, 0x6C657373, 0x00000002),
     {{"Input", SpeakerArr::kStereo, kMain}, {"Side", SpeakerArr::kStereo, kAux}},
     {{"Output", SpeakerArr::kStereo, kMain}, {"Aux 1", SpeakerArr::kStereo, kAux}, {"Aux 2", SpeakerArr::kStereo, kAux}},
     false, 0},
    {Kind::monoPan, "Vorn Careless Mono Pan", "Fx|Spatial",
     INLINE_UID(0x566F726E, 0x43617265, 0x6C657373, 0x00000003),
     {{"Input", SpeakerArr::kMono, kMain}}, {{"Output", SpeakerArr::kStereo, kMain}}, false, 0},
    {Kind::monoDelay, "Vorn Careless Mono Delay", "Fx|Delay",
     INLINE_UID(0x566F726E, 0x43617265, 0x6C657373, 0x00000004),
     {{"Input", SpeakerArr::kMono, kMain}}, {{"Output", SpeakerArr::kMono, kMain}}, false, 64},
    {Kind::noController, "Vorn Careless No Controller", "Fx",
     INLINE_UID(0x566F726E, 0x43617265, 0x6C657373, 0x00000005),
     {{"Input", SpeakerArr::kStereo, kMain}}, {{"Output", SpeakerArr::kStereo, kMain}}, false, 0},
};
constexpr int32 classCount = sizeof classes / sizeof classes[0];

class CarelessProcessor final : public CombinedComponent
{
public:
    // Copies out the arrangements that `getBusArrangement` reports. They stay fixed afterwards,
    // since `setBusArrangements` accepts no others and stores nothing.
    explicit CarelessProcessor(const ClassEntry& c) : entry(c)
    {
        for (const auto& bus : entry.inputs)
            inputArrangements.push_back(bus.arrangement);
        for (const auto& bus : entry.outputs)
            outputArrangements.push_back(bus.arrangement);
    }

    bool isOwnController() const override { return entry.kind != Kind::noController; }

    int32 PLUGIN_API getBusCount(MediaType type, BusDirection direction) override
    {
        // Event buses exist on the input side of `midi` classes alone. Any other media type is
        // answered with the audio bus count.
        if (type == kEvent)
            return direction == kInput && entry.midi ? 1 : 0;
        return static_cast<int32>(direction == kInput ? entry.inputs.size() : entry.outputs.size());
    }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection direction, int32 index, BusInfo& bus) override
    {
        // The limit comes from `getBusCount`, so event input bus 0 is valid for the synth and
        // refused for the other four classes.
        if (index < 0 || index >= getBusCount(type, direction))
            return kInvalidArgument;
        bus.mediaType = type;
        bus.direction = direction;
        // Side-chains and aux outputs are announced as active by default too, not just the main
        // buses.
        bus.flags = BusInfo::kDefaultActive;
        if (type == kEvent)
        {
            bus.channelCount = 16;
            copyText(bus.name, 128, "MIDI");
            bus.busType = kMain;
            return kResultOk;
        }
        const auto& shape = (direction == kInput ? entry.inputs : entry.outputs)[static_cast<size_t>(index)];
        bus.channelCount = SpeakerArr::getChannelCount(shape.arrangement);
        copyText(bus.name, 128, shape.name);
        bus.busType = shape.type;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    // Activation is accepted and then ignored: this is the careless part.
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive(TBool) override
    {
        // Runs on activation and deactivation alike, so a new run starts with a silent delay line
        // and no held note. Before `setupProcessing` the line is empty and the fill does nothing.
        std::fill(delayLine.begin(), delayLine.end(), 0.0f);
        delayIndex = 0;
        velocity = 0.0f;
        return kResultOk;
    }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }

    // IAudioProcessor: only the buses' own arrangements are accepted, so the
    // mono classes refuse stereo.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override
    {
        // Counts come first, so the loops below stay within the lists in `entry`. A match changes
        // nothing, as these arrangements are already in force. The mono pan class, offered a
        // stereo input, returns `kResultFalse` from the first loop.
        if (numIns != static_cast<int32>(entry.inputs.size()) || numOuts != static_cast<int32>(entry.outputs.size()))
            return kResultFalse;
        for (int32 i = 0; i < numIns; ++i)
            if (inputs[i] != entry.inputs[static_cast<size_t>(i)].arrangement)
                return kResultFalse;
        for (int32 i = 0; i < numOuts; ++i)
            if (outputs[i] != entry.outputs[static_cast<size_t>(i)].arrangement)
                return kResultFalse;
        return kResultTrue;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection direction, int32 index, SpeakerArrangement& arrangement) override
    {
        const auto& list = direction == kInput ? inputArrangements : outputArrangements;
        if (index < 0 || index >= static_cast<int32>(list.size()))
            return kInvalidArgument;
        arrangement = list[static_cast<size_t>(index)];
        return kResultOk;
    }
    // The processing routines use `channelBuffers32`, so 64-bit samples are refused here.
    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return entry.latency; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override
    {
        // The buffers are sized here so that `process` need not allocate. The length of `copied`
        // doubles as the largest block `process` accepts. Classes with latency 0 get an empty
        // delay line, which their routines do not touch.
        copied.assign(static_cast<size_t>(setup.maxSamplesPerBlock), 0.0f);
        summed.assign(copied.size(), 0.0f);
        delayLine.assign(entry.latency, 0.0f);
        delayIndex = 0;
        return kResultOk;
    }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    tresult PLUGIN_API process(ProcessData& data) override
    {
        const auto n = static_cast<size_t>(data.numSamples);
        // A block longer than announced would overrun the scratch buffers, so it is refused with
        // the outputs untouched. After a setup for 512 frames, 512 passes and 513 fails; before
        // any setup, one frame is already too many.
        if (copied.size() < n)
            return kResultFalse;
        switch (entry.kind)
        {
        case Kind::synth: processSynth(data, n); break;
        case Kind::sidechain: processSidechain(data, n); break;
        case Kind::monoPan: processMonoPan(data, n); break;
        case Kind::monoDelay: processMonoDelay(data, n); break;
        case Kind::noController: processPassThrough(data, n); break;
        }
        return kResultOk;
    }

    // IEditController (no parameters)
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
    // Adds every channel of every input bus into `sum`, through a memcpy of
    // each channel, as plug-ins that stage their input do.
    void addAllInputs(const ProcessData& data, size_t n)
    {
        // The buffer still holds the previous block's mix, so the part about to be used is zeroed
        // before adding.
        std::fill(summed.begin(), summed.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        for (int32 b = 0; b < data.numInputs; ++b)
            for (int32 c = 0; c < data.inputs[b].numChannels; ++c)
            {
                std::memcpy(copied.data(), data.inputs[b].channelBuffers32[c], n * sizeof(float));
                for (size_t i = 0; i < n; ++i)
                    summed[i] += copied[i];
            }
    }

    // Puts the same samples into each channel of the bus, so both sides of a stereo output are
    // identical.
    static void writeBus(const AudioBusBuffers& bus, const float* samples, size_t n)
    {
        for (int32 c = 0; c < bus.numChannels; ++c)
            std::memcpy(bus.channelBuffers32[c], samples, n * sizeof(float));
    }

    void processSynth(ProcessData& data, size_t n)
    {
        // The inputs are summed before an output is written, so shared buffers cannot feed output
        // back into the mix.
        addAllInputs(data, n);
        // Index of the first event not yet applied. It moves forward with the samples, which
        // relies on the event list being ordered by `sampleOffset`.
        int32 next = 0;
        const int32 events = data.inputEvents != nullptr ? data.inputEvents->getEventCount() : 0;
        for (size_t i = 0; i < n; ++i)
        {
            Event event{};
            // Applies the events due at or before sample `i`. With a note-on of velocity 0.8 at
            // offset 3, samples 0 to 2 keep the old level and sample 3 onward gets 0.8. An event
            // not yet due is fetched again for the next sample; of several notes at one offset,
            // the last decides.
            while (next < events && data.inputEvents->getEvent(next, event) == kResultOk
                   && event.sampleOffset <= static_cast<int32>(i))
            {
                if (event.type == Event::kNoteOnEvent)
                    velocity = event.noteOn.velocity;
                else if (event.type == Event::kNoteOffEvent)
                    velocity = 0.0f;
                // Events of other types are stepped over too; otherwise they would hold up the
                // ones behind them.
                ++next;
            }
            // `velocity` is a member, so a held note carries on into the next block until a
            // note-off of any pitch or a call to `setActive`.
            summed[i] += velocity;
        }
        for (int32 b = 0; b < data.numOutputs; ++b)
            writeBus(data.outputs[b], summed.data(), n);
    }

    void processSidechain(ProcessData& data, size_t n)
    {
        // The two channels match the stereo buses in this class's table row. For main 0.25 and
        // side-chain 0.5, the aux outputs get 0.25 and the main output 0.75.
        for (int32 c = 0; c < 2; ++c)
        {
            // The main buses may share their buffers (in-place processing).
            std::memcpy(summed.data(), data.inputs[0].channelBuffers32[c], n * sizeof(float));
            std::memcpy(copied.data(), data.inputs[1].channelBuffers32[c], n * sizeof(float));
            for (int32 b = 1; b < data.numOutputs; ++b)
                std::memcpy(data.outputs[b].channelBuffers32[c], summed.data(), n * sizeof(float));
            for (size_t i = 0; i < n; ++i)
                data.outputs[0].channelBuffers32[c][i] = summed[i] + copied[i];
        }
    }

    void processMonoPan(ProcessData& data, size_t n)
    {
        // The input is staged because the left output may be the same buffer. For x = 0.8 the
        // results are 0.6 and -0.4; if the right side read the input after an in-place left write,
        // it would give -0.3.
        std::memcpy(copied.data(), data.inputs[0].channelBuffers32[0], n * sizeof(float));
        for (size_t i = 0; i < n; ++i)
        {
            data.outputs[0].channelBuffers32[0][i] = 0.75f * copied[i];
            data.outputs[0].channelBuffers32[1][i] = -0.5f * copied[i];
        }
    }

    void processMonoDelay(ProcessData& data, size_t n)
    {
        std::memcpy(copied.data(), data.inputs[0].channelBuffers32[0], n * sizeof(float));
        float* out = data.outputs[0].channelBuffers32[0];
        for (size_t i = 0; i < n; ++i)
        {
            // Reading the slot before overwriting it gives the full delay of 64 samples: outputs 0
            // to 63 are silent and output 64 is half of input 0. With these two lines swapped
            // there would be no delay.
            out[i] = 0.5f * delayLine[delayIndex];
            delayLine[delayIndex] = copied[i];
            // Wraps from 63 to 0 and carries over between blocks, so the block length does not
            // alter the delay. The modulo needs a nonempty line, hence a `monoDelay` row needs a
            // latency above 0.
            delayIndex = (delayIndex + 1) % delayLine.size();
        }
    }

    void processPassThrough(ProcessData& data, size_t n)
    {
        // `memmove` permits input and output to be the same buffer, which `memcpy` does not.
        for (int32 c = 0; c < 2; ++c)
            std::memmove(data.outputs[0].channelBuffers32[c], data.inputs[0].channelBuffers32[c], n * sizeof(float));
    }

    // Refers to the row in `classes` and does not copy it.
    const ClassEntry& entry;
    std::vector<SpeakerArrangement> inputArrangements;
    std::vector<SpeakerArrangement> outputArrangements;
    // Scratch for one input channel; its size is also the block limit.
    std::vector<float> copied;
    // Holds the synth's mix, or the main input in the side-chain class.
    std::vector<float> summed;
    std::vector<float> delayLine;
    // Slot of the oldest sample in `delayLine`, the next to be read and replaced.
    size_t delayIndex = 0;
    float velocity = 0.0f;
};

// Keeps a reference to `classes`, which is defined earlier in this file and so is constructed
// first.
vorn::test::vst3::TableFactory<ClassEntry, CarelessProcessor, classCount> factory(classes);
} // namespace

VORN_EXPORT_MODULE(factory)
