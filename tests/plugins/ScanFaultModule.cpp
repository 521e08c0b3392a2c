// A one-class VST3 module (a stereo pass-through named VORN_SCAN_CLASS) that
// misbehaves while a host loads it, as VORN_SCAN_FAULT picks:
//   1  crashes: its factory stores through a null pointer (SIGSEGV)
//   2  hangs: its factory starts a helper (/bin/sleep 300, inheriting the
//      process's descriptors) and then never returns
//   3  prints: its factory and every new instance write lines to standard
//      output and error (text, a forged result line, a forged "@@vorn " line,
//      an unfinished line), then it works normally
#include "InterfaceModule.h"

#include <cstdio>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

using namespace Steinberg;
using namespace Steinberg::Vst;
using vorn::test::vst3::CombinedComponent;
using vorn::test::vst3::copyText;

namespace
{
struct ClassEntry
{
    const char* name;
    const char* subCategories;
    TUID cid;
};

const ClassEntry classes[] = {
    {VORN_SCAN_CLASS, "Fx", INLINE_UID(0x566F726E, 0x5363616E, 0x4661756C, VORN_SCAN_FAULT)},
};

void printNoise(const char* where)
{
    std::printf("%s: %s\n{\"ok\": true, \"plugins\": []}\n@@vorn {\"event\": \"module\", \"forged\": true}\n",
                VORN_SCAN_CLASS, where);
    std::printf("an unfinished line ");
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s, on standard error\n", VORN_SCAN_CLASS, where);
}

class PassThrough final : public CombinedComponent
{
public:
    explicit PassThrough(const ClassEntry&)
    {
        if (VORN_SCAN_FAULT == 3)
            printNoise("a new instance");
    }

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
                data.outputs[0].channelBuffers32[c][i] = data.inputs[0].channelBuffers32[c][i];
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
};

vorn::test::vst3::TableFactory<ClassEntry, PassThrough, 1> factory(classes);

void misbehave()
{
    if (VORN_SCAN_FAULT == 1)
    {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (VORN_SCAN_FAULT == 2)
    {
        char program[] = "/bin/sleep";
        char seconds[] = "300";
        char* arguments[] = {program, seconds, nullptr};
        pid_t helper;
        posix_spawn(&helper, program, nullptr, nullptr, arguments, environ);
        for (;;)
            sleep(1);
    }
    if (VORN_SCAN_FAULT == 3)
        printNoise("loading");
}
} // namespace

extern "C"
{
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    misbehave();
    return &factory;
}
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) { return true; }
SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }
}
