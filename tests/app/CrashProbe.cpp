// Installs the crash report, then faults in the way named by the argument:
//   abort              raises SIGABRT
//   overflow-thread    overflows the stack of a thread the program started
//   partial FILE       registers FILE for removal on a crash, then faults
//   (anything else)    stores through a null pointer on the main thread
#include "app/CrashReport.h"
#include "../support/DeliberateCrash.h"

#include <csignal>
#include <cstring>
#include <thread>

namespace
{
// Each frame keeps a buffer the optimiser cannot drop, so the recursion
// really uses stack until the guard page is hit.
__attribute__((noinline)) int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}
} // namespace

int main(int argc, char** argv)
{
    vorn::installCrashReport();
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0)
        std::raise(SIGABRT);
    if (argc > 1 && std::strcmp(argv[1], "overflow-thread") == 0)
    {
        std::thread([] {
            const vorn::SignalStack crashStack;
            recurse(0);
        }).join();
    }
    if (argc > 2 && std::strcmp(argv[1], "partial") == 0)
        vorn::removeOnCrash(argv[2]);
    vorn::test::crashBySegfault();
    return 0;
}
