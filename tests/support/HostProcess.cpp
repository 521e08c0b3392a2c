#include "HostProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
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
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string());
    return fd;
}
} // namespace

std::string hostBinary()
{
    return VORN_HOST_BINARY;
}

juce::var HostRun::result() const
{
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
    std::vector<std::string> argvStrings{hostBinary()};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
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
        for (const auto& name : options.unsetEnvironment)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

void awaitHost(int child, double seconds, HostRun& run)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (::waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
}

HostRun runHostArgs(const std::vector<std::string>& arguments, const HostOptions& options)
{
    char scratchTemplate[] = "/tmp/vorn-run-XXXXXX";
    const std::filesystem::path scratch = ::mkdtemp(scratchTemplate);
    const auto inFile = scratch / "stdin";
    const auto outFile = scratch / "stdout";
    const auto errFile = scratch / "stderr";
    std::ofstream(inFile, std::ios::binary) << options.standardInput;

    const int inFd = openForChild(inFile, O_RDONLY);
    const int outFd = openForChild(outFile, O_WRONLY | O_CREAT | O_TRUNC);
    const int errFd = openForChild(errFile, O_WRONLY | O_CREAT | O_TRUNC);

    const int child = spawnHost(arguments, inFd, outFd, errFd, options);
    ::close(inFd);
    ::close(outFd);
    ::close(errFd);

    HostRun run;
    awaitHost(child, options.timeoutSeconds, run);
    run.out = readWhole(outFile);
    run.err = readWhole(errFile);
    std::filesystem::remove_all(scratch);
    return run;
}

HostRun runHost(const std::filesystem::path& folder, const std::string& requestJson, const HostOptions& options)
{
    const auto request = folder / "request.json";
    std::ofstream(request, std::ios::binary) << requestJson;
    return runHostArgs({request.string()}, options);
}
} // namespace vorn::test
