/*
 * Runs the host binary as a child process and gathers its output and the way it ended into a
 * HostRun. A run that ends by itself goes from request file to scratch folder, child, wait and
 * collection, with standard input and output held in plain files, so the child never blocks on a
 * pipe nobody reads. Starting and awaiting a process are separate steps that also serve callers
 * with descriptors of their own. Environment, folder and limits are applied in the child between
 * fork and exec, which leaves the test process as it was.
 */
#include "HostProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn::test
{
namespace
{
std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

int openForChild(const std::filesystem::path& file, int flags)
{
    // O_CLOEXEC keeps this descriptor itself out of the new program. The copies dup2 makes on 0, 1
    // and 2 do not carry the flag and stay open. The mode matters only when the flags create the
    // file.
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string());
    return fd;
}
} // namespace

bool hostFromAnotherBuild()
{
    const char* other = std::getenv("VORN_TEST_HOST");
    // A variable that is set but empty counts as not set, so hostBinary falls back to this build's
    // binary.
    return other != nullptr && *other != '\0';
}

std::string hostBinary()
{
    // A binary built otherwise (under a sanitizer) can stand in for this
    // build's: the tests then run it with this build's plug-ins and fixtures.
    return hostFromAnotherBuild() ? std::getenv("VORN_TEST_HOST") : VORN_HOST_BINARY;
}

juce::var HostRun::result() const
{
    // Trailing newlines are skipped first, so the result is the last line with text; output with
    // none gives a void var. For "a\n{}\n", end is 3 and start is 1, so substr(2, 2) yields "{}".
    auto end = out.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const auto start = out.rfind('\n', end);
    const auto line = out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
    return juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
}

std::vector<std::string> HostRun::linesWithPrefix(const std::string& prefix) const
{
    std::vector<std::string> lines;
    std::istringstream stream(out);
    std::string line;
    while (std::getline(stream, line))
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

int spawnHost(const std::vector<std::string>& arguments, int input, int output, int error, const HostOptions& options)
{
    // A launcher comes first, so argv[0] is then the launcher and the host binary is one of its
    // arguments. Because it starts the binary by exec, the process id returned here stays the
    // host's.
    std::vector<std::string> argvStrings(options.launcher);
    argvStrings.push_back(hostBinary());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    // The pointers refer into argvStrings, which must not change from here until execv. The list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : argvStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(error, 2);
        // This comes before execv, so a relative program path would be looked up from the working
        // folder. _exit leaves without running the exit handlers or flushing the stream buffers
        // copied from the test process. Status 126 means the folder could not be entered, 127 that
        // the program could not be started.
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0)
            ::_exit(126);
        // Removal comes before setting, so a name in both lists ends up set.
        for (const auto& name : options.unsetEnvironment)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (options.fileSizeLimit > 0)
        {
            // Writes past the limit then fail with EFBIG, as on a full disk,
            // instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            // Limits outlast exec. Lowering the hard limit along with the soft one keeps an
            // unprivileged host from raising it again.
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.addressSpaceLimit > 0)
        {
            const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit), static_cast<rlim_t>(options.addressSpaceLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

void recordExit(int waitStatus, HostRun& run)
{
    // Only one of the two applies: after a signal exitStatus keeps its -1, and after a normal exit
    // signal keeps its 0.
    if (WIFEXITED(waitStatus))
        run.exitStatus = WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        run.signal = WTERMSIG(waitStatus);
}

void awaitHost(int child, double seconds, HostRun& run)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // With WNOHANG, waitpid returns 0 while the child still runs, which lets the loop check the
    // deadline between polls.
    while (::waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // The child has been reaped by the blocking waitpid, so status now tells of the
            // SIGKILL and a timeout shows up as run.signal 9.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    recordExit(status, run);
}

namespace
{
std::filesystem::path makeScratch()
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char scratchTemplate[] = "/tmp/vorn-run-XXXXXX";
    return ::mkdtemp(scratchTemplate);
}

// Starts the binary with `inFd` as standard input and the scratch folder's
// "stdout" and "stderr" files as its output.
pid_t spawn(const std::vector<std::string>& arguments, const HostOptions& options, int inFd,
            const std::filesystem::path& scratch)
{
    const int outFd = openForChild(scratch / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
    const int errFd = openForChild(scratch / "stderr", O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t child = spawnHost(arguments, inFd, outFd, errFd, options);
    ::close(outFd);
    ::close(errFd);
    return child;
}

// Waits for the child, killing it after the timeout, then reads its output;
// the scratch folder goes.
HostRun collect(pid_t child, double timeoutSeconds, const std::filesystem::path& scratch)
{
    HostRun run;
    awaitHost(child, timeoutSeconds, run);
    // The files are read only after the child has ended, when its output is complete, and before
    // the folder is removed.
    run.out = readWhole(scratch / "stdout");
    run.err = readWhole(scratch / "stderr");
    std::filesystem::remove_all(scratch);
    return run;
}
} // namespace

HostRun runHostArgs(const std::vector<std::string>& arguments, const HostOptions& options)
{
    const auto scratch = makeScratch();
    const auto inFile = scratch / "stdin";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the child opens onto it.
    std::ofstream(inFile, std::ios::binary) << options.standardInput;
    const int inFd = openForChild(inFile, O_RDONLY);
    const pid_t child = spawn(arguments, options, inFd, scratch);
    ::close(inFd);
    return collect(child, options.timeoutSeconds, scratch);
}

HostRun runHost(const std::filesystem::path& folder, const std::string& requestJson, const HostOptions& options)
{
    const auto request = folder / "request.json";
    std::ofstream(request, std::ios::binary) << requestJson;
    return runHostArgs({request.string()}, options);
}
} // namespace vorn::test
