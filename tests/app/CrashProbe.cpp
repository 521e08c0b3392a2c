// Installs the crash report, then faults in the way named by the argument.
#include "app/CrashReport.h"
#include "../support/DeliberateCrash.h"

#include <csignal>
#include <cstring>

int main(int argc, char** argv)
{
    vorn::installCrashReport();
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0)
        std::raise(SIGABRT);
    vorn::test::crashBySegfault();
    return 0;
}
