#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "SampleFiles.h"

namespace
{
struct ProbeRun
{
    int signal = 0;
    std::string err;
};

ProbeRun runProbe(const char* mode)
{
    vorn::test::TempDir dir;
    const auto errFile = dir / "stderr";
    const std::string command = std::string(VORN_CRASH_PROBE) + " " + mode + " 2>" + errFile.string();
    const pid_t child = fork();
    if (child == 0)
    {
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProbeRun run;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.err = vorn::test::readText(errFile);
    return run;
}
} // namespace

TEST(CrashReport, SegfaultWritesReportAndDiesOfTheSignal)
{
    const auto run = runProbe("segv");
    EXPECT_EQ(run.signal, SIGSEGV);
    ASSERT_EQ(run.err.rfind("\n*** Plugin process ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("crashed: signal 11 (Segmentation fault) at address (nil), in thread "), std::string::npos)
        << run.err;

    std::istringstream lines(run.err);
    std::string line;
    int stackLines = -2; // the empty first line and the header
    while (std::getline(lines, line))
        ++stackLines;
    EXPECT_GE(stackLines, 1);
    EXPECT_LE(stackLines, 40);
}

TEST(CrashReport, AbortIsReportedToo)
{
    const auto run = runProbe("abort");
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_NE(run.err.find("signal 6 (Aborted)"), std::string::npos) << run.err;
}
