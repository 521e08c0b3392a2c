/*
 * Starts a separate probe program that crashes on purpose, then checks which signal killed it and
 * what it wrote to standard error. Each test goes through runProbe, which forks, lets a shell run
 * the probe with its error output sent to a temporary file, waits, and returns both results in a
 * ProbeRun. The test process itself therefore never faults.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "SampleFiles.h"

namespace
{
struct ProbeRun
{
    // Stays 0 when the child exited on its own instead of dying of a signal.
    int signal = 0;
    std::string err;
};

// `shellPrefix` runs before the probe in the same shell, in `folder`.
ProbeRun runProbe(const char* mode, const std::string& shellPrefix = "", const std::filesystem::path& folder = {})
{
    vorn::test::TempDir dir;
    const auto errFile = dir / "stderr";
    const std::string place = folder.empty() ? "" : "cd '" + folder.string() + "' && ";
    // exec puts the probe in the shell's place, so the status waitpid returns is the probe's own.
    // A shell that stayed in between could turn a death by signal 11 into a plain exit code such
    // as 139.
    const std::string command = place + shellPrefix + "exec " + std::string(VORN_CRASH_PROBE) + " " + mode + " 2>" + errFile.string();
    const pid_t child = fork();
    if (child == 0)
    {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit keeps the child from running the exit handlers and
        // flushing the buffers it copied from the test process.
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
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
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

TEST(CrashReport, KeepsTheCallersCoreFileLimit)
{
    // The caller asks for no core files; a crash must not leave one behind.
    vorn::test::TempDir folder;
    const auto run = runProbe("segv", "ulimit -S -c 0; ", folder.path());
    EXPECT_EQ(run.signal, SIGSEGV);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("core", 0), std::string::npos) << entry.path();
}

TEST(CrashReport, StackOverflowOnAStartedThreadIsReported)
{
    const auto run = runProbe("overflow-thread");
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_EQ(run.err.rfind("\n*** Plugin process ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("crashed: signal 11 (Segmentation fault) at address 0x"), std::string::npos) << run.err;
}

TEST(CrashReport, RemovesTheFilesRegisteredForACrash)
{
    vorn::test::TempDir folder;
    const auto partial = folder / ".out.raw.partial-abc123";
    vorn::test::writeText(partial, "half an output");
    // The mode holds two shell words; the quotes keep the path whole as the probe's second
    // argument.
    const auto run = runProbe(("partial '" + partial.string() + "'").c_str());
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_FALSE(std::filesystem::exists(partial)) << run.err;
}
