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

class PassThrough final : public vorn::test::vst3::StereoGain
{
public:
    explicit PassThrough(const ClassEntry&) : StereoGain(1.0f)
    {
        if (VORN_SCAN_FAULT == 3)
            printNoise("a new instance");
    }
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
